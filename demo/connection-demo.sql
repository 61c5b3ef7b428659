-- The connection database of the demo: company DEMO01 keeps its tables in
-- DEMO01.db; one message of the catalogue.
INSERT INTO CMSCO VALUES ('DEMO01', 'DEMO01');
INSERT INTO MSGCHT VALUES ('E', '000015', 'Registry key Software\QVR\Vantor is missing');
