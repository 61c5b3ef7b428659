-- Generated from connection.sql by "vantor-sql pg-ddl"; edit that file, not this one.
-- The connection's own database (<Initial Catalog>.db in the data folder).

-- Customised transaction servers per program: MC005 the job's program id,
-- MC003 the automation class name of its server, MC004 the program id to use.
CREATE TABLE QVRMC (
    MC003 TEXT,
    MC004 TEXT,
    MC005 TEXT NOT NULL PRIMARY KEY
);

-- Distributable files for the file auto-update: lower-case file name, the
-- folder it is published from and its modification stamp.
CREATE TABLE FILELIST (
    FILENAME TEXT NOT NULL PRIMARY KEY,
    PATH TEXT,
    MODIFY TEXT
);

-- Message catalogue (traditional-Chinese pack).
CREATE TABLE MSGCHT (
    TYPE TEXT NOT NULL,
    ID TEXT NOT NULL,
    MSG TEXT,
    PRIMARY KEY (TYPE, ID)
);

-- Company databases of the replacement services: company id CO001 keeps its
-- tables in the database CO002 (NAME.db beside this file).
CREATE TABLE CMSCO (
    CO001 TEXT NOT NULL PRIMARY KEY,
    CO002 TEXT NOT NULL
);
