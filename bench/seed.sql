-- Data for the load test, loaded into the empty tables that the server has
-- just created. Times are relative to the moment of loading, so the data
-- stays valid however late the benchmark runs:
--   members 1-39 with their own address, 1-3 of them administrators;
--   member 40 "Ohne Adresse" with the address "Default" and today's date
--   code, valid for a day (the sign-in cases use it);
--   events 1-15 in the past (2 to 16 weeks ago), 16-30 to come (every 5 days);
--   a registration of every member for every event, statuses mixed;
--   200 sessions, valid for a day, spread over all members.

INSERT INTO users (id, name, email, is_admin)
SELECT seq,
       CONCAT(ELT(1 + (seq - 1) % 13, 'Anna', 'Bernd', 'Clara', 'Dieter', 'Elke', 'Frank',
                  'Gisela', 'Heinz', 'Ingrid', 'Jürgen', 'Karin', 'Lothar', 'Monika'),
              ' ',
              ELT(1 + (seq - 1) DIV 13, 'Becker', 'Hoffmann', 'Schäfer')),
       CONCAT('mitglied', seq, '@example.org'),
       seq <= 3
FROM seq_1_to_39;

INSERT INTO users (id, name, email, otp_code, otp_expiry, is_admin)
VALUES (40, 'Ohne Adresse', 'Default', DATE_FORMAT(NOW(), '%Y%m%d'),
        DATE_FORMAT(NOW() + INTERVAL 1 DAY, '%Y-%m-%d %H:%i'), 0);

INSERT INTO events (id, termin, title)
SELECT seq,
       IF(seq <= 15,
          DATE_FORMAT(NOW() - INTERVAL (16 - seq) WEEK, '%Y-%m-%d 19:00'),
          DATE_FORMAT(NOW() + INTERVAL (seq - 15) * 5 DAY, '%Y-%m-%d 18:30')),
       CONCAT(ELT(1 + seq % 5, 'Stammtisch im Ratskeller', 'Wanderung zum Aussichtsturm',
                  'Grillabend am See', 'Klassentreffen in der Aula', 'Kegeln im Gasthof Linde'),
              ' (', seq, ')')
FROM seq_1_to_30;

INSERT INTO registrations (event_id, user_id, status)
SELECT e.seq, u.seq, ELT(1 + (u.seq * 7 + e.seq * 3) % 3, 'zugesagt', 'abgesagt', 'offen')
FROM seq_1_to_30 e CROSS JOIN seq_1_to_40 u;

INSERT INTO sessions (session_id, user_id, expires_at)
SELECT SHA2(CONCAT('bench-session-', seq), 256), 1 + (seq - 1) % 40,
       DATE_FORMAT(NOW() + INTERVAL 1 DAY, '%Y-%m-%d %H:%i')
FROM seq_1_to_200;
