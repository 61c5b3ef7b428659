-- Every scenario starts from these rows: one company settings row, two
-- currencies, one user, two document types (PR1 approved automatically),
-- a supplier and items.
INSERT INTO CMSMA VALUES ('C1', '1', 'N');
INSERT INTO CMSMF VALUES ('RMB', 'Renminbi', 2), ('USD', 'US dollar', 2);
INSERT INTO ADMMF VALUES ('U1', 'Alice', 'G1');
INSERT INTO CMSMQ VALUES ('PR1', 'Receipt', 'Y'), ('PR2', 'Receipt by hand', 'N');
INSERT INTO ADMMQ VALUES ('ZIDI09', 'PR1', 'Receipt', 'E', 'b6', 'b7', 'b8');
INSERT INTO PURMA VALUES ('S1', 'Supplier', 'Sup One', 'Contact', '');
INSERT INTO INVMB VALUES ('I1', 'Bolt', 'M6', 'PCS', 0, 0, '0', 'N', 'N'),
                         ('I2', 'Wire', '0.5', 'KG', 30, 60, '0', 'Y', 'Y');
