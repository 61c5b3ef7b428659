-- Generated from company.sql by "vantor-sql pg-ddl"; edit that file, not this one.
-- Company database (one file NAME.db per company, attached as NAME).
-- Every table and column the purchase-receipt job reads or writes; number
-- columns where the job computes with numbers, text elsewhere.  The written
-- tables carry the audit columns of record stamping.
--
-- Quantities, prices, rates, amounts and totals are decimals, as an ERP's
-- company database keeps them: a header total is the exact sum of its
-- lines, and whoever reads a column (a ledger, another system reading it as
-- text) finds the digits that were meant, not a binary fraction.  A value
-- is stored rounded to its column's scale, half away from zero as the job
-- rounds.
--
-- REAL(p, s) is such a decimal of p digits, s of them places.  On a server
-- it is NUMERIC(p, s) (vantor-sql pg-ddl writes it so; DECIMAL(p, s) on SQL
-- Server).  The embedded engine has no decimal type: there the column keeps
-- REAL's affinity and holds the double nearest to a decimal of s places,
-- its backend rounding what a statement stores to the scale and adding a
-- SUM over the column in whole units of it, so that totals are the decimal
-- sums a server gives.  (Declared NUMERIC there, whole values would be
-- stored as integers, which SQLite divides as integers: 7 / 2 would be 3.)
--
-- One type per kind of number:
--   REAL(18, 4)   amounts, taxes and their totals.  The job rounds amounts
--                 to their currency's decimals, and no currency has more
--                 than four; fourteen whole digits hold a total in a
--                 currency of small units (rupiah, dong).
--   REAL(18, 6)   quantities and unit prices.  Six places keep a quantity
--                 converted between units (a twelfth of a box) and a price
--                 per piece below a cent; twelve whole digits.
--   REAL(20, 10)  exchange rates and unit conversion factors, which the job
--                 multiplies by: ten places keep six significant digits of
--                 a rate as small as 0.0000612 (rupiah to dollar), ten whole
--                 digits a factor as large as milligrams to the tonne.
--   REAL(9, 6)    tax rates, as fractions (0.17 for 17 %).
--   REAL(18, 6)   the receipts' other numbers, which this job writes as 0
--                 (TH071 as 1) and other programs fill: the widest scale of
--                 amounts and quantities, so that neither loses a place.
-- The job computes in doubles, which carry fifteen significant digits: up
-- to that many, what it writes is kept digit for digit, and what a column
-- holds reads back as the double nearest to it.

-- Purchase-receipt headers.
CREATE TABLE PURTG (
    TG001 TEXT NOT NULL,
    TG002 TEXT NOT NULL,
    TG003 TEXT,
    TG004 TEXT,
    TG005 TEXT,
    TG006 TEXT,
    TG007 TEXT,
    TG008 NUMERIC(20, 10) NOT NULL DEFAULT 0,
    TG009 TEXT,
    TG010 TEXT,
    TG011 TEXT,
    TG012 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG013 TEXT,
    TG014 TEXT,
    TG015 TEXT,
    TG016 TEXT,
    TG017 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TG018 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG019 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TG020 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG021 TEXT,
    TG022 TEXT,
    TG023 TEXT,
    TG024 TEXT,
    TG025 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG026 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG027 TEXT,
    TG028 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TG029 TEXT,
    TG030 NUMERIC(9, 6) NOT NULL DEFAULT 0,
    TG031 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TG032 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TG033 TEXT,
    TG034 TEXT,
    TG035 TEXT,
    TG036 TEXT,
    TG037 TEXT,
    TG038 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG039 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG040 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG041 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG042 TEXT,
    TG043 TEXT,
    TG044 TEXT,
    TG045 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG046 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG047 TEXT,
    TG048 TEXT,
    TG049 TEXT,
    TG050 TEXT,
    TG051 TEXT,
    TG052 TEXT,
    TG053 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG054 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG055 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TG056 TEXT,
    TG057 TEXT,
    TG058 TEXT,
    COMPANY TEXT, CREATOR TEXT, USR_GROUP TEXT, CREATE_DATE TEXT,
    MODIFIER TEXT, MODI_DATE TEXT, FLAG INTEGER,
    PRIMARY KEY (TG001, TG002)
);

-- Purchase-receipt lines.
CREATE TABLE PURTH (
    TH001 TEXT NOT NULL,
    TH002 TEXT NOT NULL,
    TH003 TEXT NOT NULL,
    TH004 TEXT,
    TH005 TEXT,
    TH006 TEXT,
    TH007 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH008 TEXT,
    TH009 TEXT,
    TH010 TEXT,
    TH011 TEXT,
    TH012 TEXT,
    TH013 TEXT,
    TH014 TEXT,
    TH015 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH016 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH017 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH018 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH019 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TH020 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH021 TEXT,
    TH022 TEXT,
    TH023 TEXT,
    TH024 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH025 TEXT,
    TH026 TEXT,
    TH027 TEXT,
    TH028 TEXT,
    TH029 TEXT,
    TH030 TEXT,
    TH031 TEXT,
    TH032 TEXT,
    TH033 TEXT,
    TH034 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH035 TEXT,
    TH036 TEXT,
    TH037 TEXT,
    TH038 TEXT,
    TH039 TEXT,
    TH040 TEXT,
    TH041 TEXT,
    TH042 TEXT,
    TH043 TEXT,
    TH044 TEXT,
    TH045 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TH046 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TH047 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TH048 NUMERIC(18, 4) NOT NULL DEFAULT 0,
    TH049 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH050 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH051 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH052 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH053 TEXT,
    TH054 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH055 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH056 TEXT,
    TH057 TEXT,
    TH058 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH059 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH060 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH061 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH062 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH063 TEXT,
    TH064 TEXT,
    TH065 TEXT,
    TH066 TEXT,
    TH067 TEXT,
    TH068 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH069 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH070 TEXT,
    TH071 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH072 TEXT,
    TH073 TEXT,
    TH074 TEXT,
    TH075 TEXT,
    TH076 TEXT,
    TH077 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH078 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH079 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TH080 TEXT,
    COMPANY TEXT, CREATOR TEXT, USR_GROUP TEXT, CREATE_DATE TEXT,
    MODIFIER TEXT, MODI_DATE TEXT, FLAG INTEGER,
    PRIMARY KEY (TH001, TH002, TH003)
);

-- The receipt lines of an order line, with their quantity: what was received
-- of each selected line is summed from this index alone, however many
-- receipts an order line has had and wherever their rows lie.
CREATE INDEX PURTH_ORDER ON PURTH (TH011, TH012, TH013, TH007);

-- Selected purchase-order lines waiting to become receipt lines (JHXA005 is the selection key).
CREATE TABLE JHXA (
    JHXA001 TEXT,
    JHXA002 TEXT,
    JHXA003 TEXT,
    JHXA004 TEXT,
    JHXA005 TEXT,
    JHXA006 TEXT,
    JHXA007 TEXT,
    JHXA008 TEXT,
    JHXA009 TEXT,
    JHXA010 TEXT,
    JHXA011 TEXT,
    JHXA012 TEXT,
    JHXA013 TEXT,
    JHXA014 TEXT,
    JHXA015 NUMERIC(18, 6) NOT NULL DEFAULT 0
);

CREATE INDEX JHXA_SELECTION ON JHXA (JHXA005, JHXA007, JHXA008, JHXA009);

-- Purchase-order headers: supplier TC004, currency TC005, rate TC006, tax type TC018, tax rate TC026.
CREATE TABLE PURTC (
    TC001 TEXT NOT NULL,
    TC002 TEXT NOT NULL,
    TC003 TEXT,
    TC004 TEXT,
    TC005 TEXT,
    TC006 NUMERIC(20, 10) NOT NULL DEFAULT 1,
    TC009 TEXT,
    TC018 TEXT,
    TC026 NUMERIC(9, 6) NOT NULL DEFAULT 0,
    TC027 TEXT,
    PRIMARY KEY (TC001, TC002)
);

-- Purchase-order lines: item TD004, quantity TD008, price TD010, delivery date TD012, second unit TD032.
CREATE TABLE PURTD (
    TD001 TEXT NOT NULL,
    TD002 TEXT NOT NULL,
    TD003 TEXT NOT NULL,
    TD004 TEXT,
    TD008 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TD010 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TD012 TEXT,
    TD014 TEXT,
    TD020 TEXT,
    TD022 TEXT,
    TD032 TEXT,
    TD036 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    TD038 TEXT,
    TD039 NUMERIC(18, 6) NOT NULL DEFAULT 0,
    PRIMARY KEY (TD001, TD002, TD003)
);

-- Supplier items: inspection mode MD003 per supplier and item.
CREATE TABLE PURMD (
    MD001 TEXT NOT NULL,
    MD002 TEXT NOT NULL,
    MD003 TEXT,
    MD006 TEXT NOT NULL,
    PRIMARY KEY (MD001, MD002, MD006)
);

-- Items: name, description, stock unit, day counts, inspection flag, second-unit and dated-lot flags.
CREATE TABLE INVMB (
    MB001 TEXT NOT NULL PRIMARY KEY,
    MB002 TEXT,
    MB003 TEXT,
    MB004 TEXT,
    MB023 INTEGER NOT NULL DEFAULT 0,
    MB024 INTEGER NOT NULL DEFAULT 0,
    MB043 TEXT,
    MB091 TEXT,
    MB127 TEXT
);

-- Suppliers.
CREATE TABLE PURMA (
    MA001 TEXT NOT NULL PRIMARY KEY,
    MA002 TEXT,
    MA003 TEXT,
    MA005 TEXT,
    MA030 TEXT
);

-- Currencies: MF004 is the number of decimals of amounts.
CREATE TABLE CMSMF (
    MF001 TEXT NOT NULL PRIMARY KEY,
    MF002 TEXT,
    MF004 INTEGER
);

-- Company settings: exactly one row (MA024 '2' rounds quantities down in totals; MA060 switches document-type settings).
CREATE TABLE CMSMA (
    MA001 TEXT,
    MA024 TEXT,
    MA060 TEXT
);

-- Document types: MQ015 'Y' hands receipts of the type to approval.
CREATE TABLE CMSMQ (
    MQ001 TEXT NOT NULL PRIMARY KEY,
    MQ002 TEXT,
    MQ015 TEXT
);

-- Settings per program and document type ('****' applies to every type).
CREATE TABLE ADMMQ (
    MQ001 TEXT NOT NULL,
    MQ002 TEXT NOT NULL,
    MQ003 TEXT,
    MQ004 TEXT,
    MQ006 TEXT,
    MQ007 TEXT,
    MQ008 TEXT,
    PRIMARY KEY (MQ001, MQ002)
);

-- Further settings per program and document type.
CREATE TABLE ADMMR (
    MR001 TEXT NOT NULL,
    MR002 TEXT NOT NULL,
    MR003 TEXT,
    MR004 TEXT,
    MR005 TEXT,
    MR007 TEXT,
    PRIMARY KEY (MR001, MR002)
);

-- Settings per program and document type, used instead of ADMMQ when SYS174 is 'Y'.
CREATE TABLE EFSMC (
    MC001 TEXT NOT NULL,
    MC002 TEXT NOT NULL,
    MC006 TEXT,
    MC007 TEXT,
    MC008 TEXT,
    MC009 TEXT,
    PRIMARY KEY (MC001, MC002)
);

-- Users: MF004 is the user's group.
CREATE TABLE ADMMF (
    MF001 TEXT NOT NULL PRIMARY KEY,
    MF002 TEXT,
    MF004 TEXT
);

-- Tables of the replacement services.

-- System settings of the company (CounterS.Class1 GetSysInfo): SYS003 local
-- currency, SYS024 price-quantity mode, SYS025 approval-date mode, SYS026,
-- SYS060 automatic approval, SYS070, SYS174.
CREATE TABLE CMSSY (
    SY001 TEXT NOT NULL PRIMARY KEY,
    SY002 TEXT
);

-- Unit conversions (CounterS.Class1 UnitConvert): quantity in UC002 times
-- UC004 gives the quantity in UC003; the reverse pair is used divided; item
-- '****' applies to every item.
CREATE TABLE INVUC (
    UC001 TEXT NOT NULL,
    UC002 TEXT NOT NULL,
    UC003 TEXT NOT NULL,
    UC004 NUMERIC(20, 10) NOT NULL,
    PRIMARY KEY (UC001, UC002, UC003)
);

-- Supplier prices (CounterS.Class1 PurUnitPrice): the newest price of the
-- supplier, item and currency effective on or before the document date.
CREATE TABLE PURSP (
    SP001 TEXT NOT NULL,
    SP002 TEXT NOT NULL,
    SP003 TEXT NOT NULL,
    SP004 NUMERIC(18, 6) NOT NULL,
    SP005 TEXT NOT NULL,
    PRIMARY KEY (SP001, SP002, SP003, SP005)
);

-- The run history the batch host keeps: one row per run of a job (made on
-- first use when an older database lacks it) and the documents each run
-- created.  Real runs count their attempts 1, 2, ...; dry runs count their
-- own, stored negated (-1, -2, ...), so that a dry run never takes a real
-- attempt's number.
CREATE TABLE IF NOT EXISTS BATCH_RUNS (
    RUN_KEY TEXT NOT NULL PRIMARY KEY,
    BATCH_ID TEXT NOT NULL,
    COMPANY_ID TEXT NOT NULL,
    QUEUE_ID TEXT NOT NULL,
    RUN_ID TEXT NOT NULL,
    ATTEMPT INTEGER NOT NULL,
    DRY_RUN INTEGER NOT NULL DEFAULT 0,
    USER_ID TEXT,
    HOST_NAME TEXT,
    PROCESS_ID INTEGER NOT NULL DEFAULT 0,
    STARTED TEXT,
    ENDED TEXT,
    STATE TEXT NOT NULL,
    COMMITS INTEGER NOT NULL DEFAULT 0,
    ROLLBACKS INTEGER NOT NULL DEFAULT 0,
    RECEIPTS INTEGER NOT NULL DEFAULT 0,
    RESULT_CODES TEXT,
    RESULT_TEXT TEXT,
    LOG_FILE TEXT,
    UNIQUE (BATCH_ID, COMPANY_ID, QUEUE_ID, RUN_ID, ATTEMPT)
);

CREATE TABLE IF NOT EXISTS BATCH_RUN_DOCS (
    RUN_KEY TEXT NOT NULL,
    DOC_TYPE TEXT NOT NULL,
    DOC_NO TEXT NOT NULL,
    TO_APPROVAL TEXT NOT NULL DEFAULT 'N',
    APPROVAL_DATE TEXT,
    SUPPLIER TEXT,
    CURRENCY TEXT,
    LINES INTEGER,
    AMOUNT NUMERIC(18, 4),
    TAX NUMERIC(18, 4),
    APPROVED TEXT,
    PRIMARY KEY (RUN_KEY, DOC_TYPE, DOC_NO)
);
