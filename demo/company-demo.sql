-- Demo company DEMO01: two currencies besides the local one, three suppliers,
-- three items with units and conversions, four purchase orders and the
-- selection rows of two option values (A01, A02) waiting to become receipts.

INSERT INTO CMSMA (MA001, MA024, MA060) VALUES ('DEMO01', '1', 'N');

INSERT INTO CMSSY VALUES
    ('SYS003', 'RMB'),   -- local currency
    ('SYS024', '1'),     -- price-quantity mode
    ('SYS025', '2'),     -- approval date: the receipt date
    ('SYS026', '1'),     -- default invoice kind "2"
    ('SYS060', 'Y'),     -- automatic approval
    ('SYS070', 'N'),
    ('SYS174', 'N');

INSERT INTO CMSMF VALUES ('RMB', 'Renminbi', 2), ('USD', 'US dollar', 2), ('JPY', 'Japanese yen', 0);

INSERT INTO CMSMQ VALUES
    ('PR01', 'Purchase receipt (approved automatically)', 'Y'),
    ('PR02', 'Purchase receipt (approved by hand)', 'N');

INSERT INTO ADMMQ VALUES ('ZIDI09', 'PR01', 'Purchase receipt', 'PR', 'N', 'N', 'Y');
INSERT INTO ADMMR VALUES ('ZIDI09', 'PR01', 'A', 'B', 'C', 'D');

INSERT INTO ADMMF VALUES ('admin', 'Demo administrator', 'BUYERS'), ('lin', 'Lin Wei', 'BUYERS');

INSERT INTO PURMA VALUES
    ('S001', 'Shanghai Fasteners Co.', 'Shanghai Fasteners', 'Ms. Zhao', ''),
    ('S002', 'Pacific Bearing Inc.', 'Pacific Bearing', 'Mr. Brown', 'S'),
    ('S003', 'Osaka Wire Works', 'Osaka Wire', 'Mr. Sato', '2');

INSERT INTO INVMB VALUES
    ('I100', 'Hex bolt M8x40', 'Zinc plated, grade 8.8', 'PCS', 30, 365, '0', 'N', 'Y'),
    ('I200', 'Deep groove ball bearing 6204', 'Sealed, C3', 'BOX', 0, 0, '1', 'N', 'N'),
    ('I300', 'Enamelled copper wire 0.5 mm', 'Class F', 'KG', 0, 0, '0', 'Y', 'N');

INSERT INTO INVUC VALUES
    ('I200', 'BOX', 'PCS', 12),
    ('I300', 'KG', 'M', 560);

INSERT INTO PURMD VALUES ('S001', 'I100', '0', '****'), ('S002', 'I200', '1', '****');

INSERT INTO PURSP VALUES
    ('S002', 'I300', 'USD', 9.85, '20261101'),
    ('S002', 'I300', 'USD', 10.20, '20261201');

INSERT INTO PURTC VALUES
    ('PO01', '20261201001', '20261201', 'S001', 'RMB', 1, 'Net 30', '1', 0.13, 'N'),
    ('PO01', '20261201002', '20261201', 'S002', 'USD', 7.1234, 'Net 45', '1', 0.13, 'N'),
    ('PO02', '20261203001', '20261203', 'S001', 'RMB', 1, 'Net 30', '2', 0.13, 'N'),
    ('PO01', '20261205001', '20261205', 'S003', 'JPY', 0.0493, 'Net 60', '1', 0.10, 'N');

INSERT INTO PURTD VALUES
    ('PO01', '20261201001', '0001', 'I100', 1000, 0.35, '20261210', 'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0),
    ('PO01', '20261201001', '0002', 'I300', 25, 68.5, '20261215', 'L1', 'W02', 'D1', 'M', 0, 'P1', 0),
    ('PO01', '20261201002', '0001', 'I200', 40, 12.8, '20261211', 'L2', 'W01', 'D2', 'PCS', 12, 'P2', 0),
    ('PO01', '20261201002', '0002', 'I100', 500, 0.05, '20261220', 'L2', 'W01', 'D2', 'PCS', 0, 'P2', 0),
    ('PO02', '20261203001', '0001', 'I100', 200, 0.36, '20261208', 'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0),
    ('PO01', '20261205001', '0001', 'I200', 10, 1500, '20261230', 'L3', 'W03', 'D3', 'PCS', 12, 'P3', 0);

INSERT INTO JHXA VALUES
    ('PR01', 'F01', 'S001', '20261212', 'A01', '', 'PO01', '20261201001', '0001', 'I100', 'W01', '', 'L01', '', 1000),
    ('PR01', 'F01', 'S001', '20261212', 'A01', '', 'PO01', '20261201001', '0002', 'I300', 'W02', 'LOT-7781', 'L02', '', 24.5),
    ('PR01', 'F01', 'S002', '20261212', 'A01', '', 'PO01', '20261201002', '0001', 'I200', 'W01', '', 'L01', '', 40),
    ('PR01', 'F01', 'S002', '20261212', 'A01', '', 'PO01', '20261201002', '0002', 'I100', 'W01', '', 'L01', '', 480),
    ('PR02', 'F01', 'S002', '20261212', 'A02', '', 'PO01', '20261201002', '', 'I300', 'W02', '', 'L02', '', 12),
    ('PR02', 'F01', 'S001', '20261212', 'A02', '', 'PO02', '20261203001', '0001', 'I100', 'W01', '', 'L01', '', 200),
    ('PR01', 'F02', 'S003', '20261212', 'A02', '', 'PO01', '20261205001', '0001', 'I200', 'W03', '', 'L03', '', 10),
    ('PR01', 'F01', 'S001', '20261212', 'B01', '', 'PO01', '20261201001', '0002', 'I300', 'W02', '', 'L02', '', 0.5);
