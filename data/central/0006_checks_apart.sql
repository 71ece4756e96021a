-- SPDX-License-Identifier: GPL-3.0-or-later
-- A check of a reference clock (bench_flag 'check_pass' / 'check_fail') is a reading of the
-- bench's verification, never a product unit: it stays out of every yield, unit and group
-- sum, as the shift report leaves it out. Layouts 2 to 5 counted it: its readings in
-- bench_day's readings and verdicts, its reference clock as a unit in unit_day, its bias
-- as a unit result in group_day and so in capability, and a failed check as the bench's
-- last FAIL. This step keeps the checks apart from now on, sums them per bench, channel,
-- day and mode for the bias over time (bench_check_day), counts per bench and day the
-- product readings taken on a channel whose check failed or is overdue (bench_day's
-- unverified: they are units and stay in the sums), and mends the summaries of the days
-- that already hold flagged readings.

-- True for a check; NULL and '' (an ordinary reading) are not.
CREATE FUNCTION is_check(flag text) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN coalesce(flag IN ('check_pass', 'check_fail'), false);

-- Product readings on an unverified channel, per bench and local day.
ALTER TABLE bench_day ADD COLUMN unverified bigint NOT NULL DEFAULT 0;

-- Per bench, channel, local day and mode (the bias is in the mode's unit): the checks, how
-- many failed, their bias (measured − reference) as count, sum, min and max — sums that add
-- up across batches and days — and the last check. A check the bench could not judge may
-- carry no bias: it counts in checks and failed, not in biases.
CREATE TABLE bench_check_day(
  bench text NOT NULL,
  channel smallint NOT NULL,
  day date NOT NULL,
  mode text NOT NULL,
  checks integer NOT NULL,
  failed integer NOT NULL,
  biases integer NOT NULL,
  bias_sum double precision NOT NULL,
  min_bias double precision,
  max_bias double precision,
  last_utc_ms bigint NOT NULL,
  last_offset_min integer NOT NULL,
  last_session bigint NOT NULL,
  last_seq bigint NOT NULL,
  last_bias double precision,
  last_flag text NOT NULL,
  last_serial text,             -- the reference clock's serial number
  PRIMARY KEY(bench, channel, day, mode)
);
-- The bias page reads a period of every bench.
CREATE INDEX bench_check_day_day ON bench_check_day(day);

-- The statements of layout 2 with the checks left out: bench_day, unit_day, bench_latest
-- (the newest reading still counts a check: it is the central lag; the last FAIL does
-- not) and the unit counts. readings_summarise (layout 4) runs the first three on each
-- batch, then counts the units of the batch's days from unit_day.
CREATE OR REPLACE FUNCTION summarise_statements(source text) RETURNS text[]
LANGUAGE sql IMMUTABLE
RETURN ARRAY[
format($q$
INSERT INTO bench_day AS d(bench, day, readings, passed, failed, unverified)
  SELECT bench, local_day(utc_ms, utc_offset_min), count(*),
         count(*) FILTER (WHERE verdict = 'PASS'), count(*) FILTER (WHERE verdict = 'FAIL'),
         count(*) FILTER (WHERE bench_flag IN ('after_failed_check', 'check_overdue'))
  FROM %1$I WHERE NOT is_check(bench_flag) GROUP BY 1, 2
  ON CONFLICT (bench, day) DO UPDATE SET readings = d.readings + EXCLUDED.readings,
    passed = d.passed + EXCLUDED.passed, failed = d.failed + EXCLUDED.failed,
    unverified = d.unverified + EXCLUDED.unverified
$q$, source),

format($q$
INSERT INTO unit_day AS u(bench, day, unit_serial, mode, limit_text, readings, failed, first_utc_ms,
                            last_utc_ms, last_session, last_seq, last_channel, last_value, last_text, last_verdict)
  SELECT DISTINCT ON (bench, day, unit_serial, mode, limit_text)
         bench, day, unit_serial, mode, limit_text, n, nf, first_ms, utc_ms, session, seq, channel, value, text, verdict
  FROM (SELECT r.*, local_day(r.utc_ms, r.utc_offset_min) AS day,
               count(*) OVER w AS n, count(*) FILTER (WHERE r.verdict = 'FAIL') OVER w AS nf,
               min(r.utc_ms) OVER w AS first_ms
        FROM %1$I r WHERE r.unit_serial IS NOT NULL AND NOT is_check(r.bench_flag)
        WINDOW w AS (PARTITION BY r.bench, local_day(r.utc_ms, r.utc_offset_min), r.unit_serial, r.mode, r.limit_text)) x
  ORDER BY bench, day, unit_serial, mode, limit_text, utc_ms DESC, session DESC, seq DESC
  ON CONFLICT (bench, day, unit_serial, mode, limit_text) DO UPDATE SET
    readings = u.readings + EXCLUDED.readings,
    failed = u.failed + EXCLUDED.failed,
    first_utc_ms = least(u.first_utc_ms, EXCLUDED.first_utc_ms),
    last_utc_ms = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (u.last_utc_ms, u.last_session, u.last_seq)
                       THEN EXCLUDED.last_utc_ms ELSE u.last_utc_ms END,
    last_session = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (u.last_utc_ms, u.last_session, u.last_seq)
                        THEN EXCLUDED.last_session ELSE u.last_session END,
    last_seq = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (u.last_utc_ms, u.last_session, u.last_seq)
                    THEN EXCLUDED.last_seq ELSE u.last_seq END,
    last_channel = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (u.last_utc_ms, u.last_session, u.last_seq)
                        THEN EXCLUDED.last_channel ELSE u.last_channel END,
    last_value = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (u.last_utc_ms, u.last_session, u.last_seq)
                      THEN EXCLUDED.last_value ELSE u.last_value END,
    last_text = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (u.last_utc_ms, u.last_session, u.last_seq)
                     THEN EXCLUDED.last_text ELSE u.last_text END,
    last_verdict = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (u.last_utc_ms, u.last_session, u.last_seq)
                        THEN EXCLUDED.last_verdict ELSE u.last_verdict END
$q$, source),

format($q$
INSERT INTO bench_latest AS l(bench, newest_utc_ms, newest_offset_min, last_fail_utc_ms, last_fail_offset_min,
                                last_fail_channel, last_fail_text, last_fail_serial)
  SELECT n.bench, n.utc_ms, n.utc_offset_min, f.utc_ms, f.utc_offset_min, f.channel, f.text, f.unit_serial
  FROM (SELECT DISTINCT ON (bench) bench, utc_ms, utc_offset_min FROM %1$I ORDER BY bench, utc_ms DESC) n
  LEFT JOIN (SELECT DISTINCT ON (bench) bench, utc_ms, utc_offset_min, channel, text, unit_serial
             FROM %1$I WHERE verdict = 'FAIL' AND NOT is_check(bench_flag) ORDER BY bench, utc_ms DESC) f ON f.bench = n.bench
  ON CONFLICT (bench) DO UPDATE SET
    newest_offset_min = CASE WHEN EXCLUDED.newest_utc_ms >= l.newest_utc_ms THEN EXCLUDED.newest_offset_min ELSE l.newest_offset_min END,
    newest_utc_ms = greatest(l.newest_utc_ms, EXCLUDED.newest_utc_ms),
    last_fail_offset_min = CASE WHEN EXCLUDED.last_fail_utc_ms >= coalesce(l.last_fail_utc_ms, -1) THEN EXCLUDED.last_fail_offset_min ELSE l.last_fail_offset_min END,
    last_fail_channel = CASE WHEN EXCLUDED.last_fail_utc_ms >= coalesce(l.last_fail_utc_ms, -1) THEN EXCLUDED.last_fail_channel ELSE l.last_fail_channel END,
    last_fail_text = CASE WHEN EXCLUDED.last_fail_utc_ms >= coalesce(l.last_fail_utc_ms, -1) THEN EXCLUDED.last_fail_text ELSE l.last_fail_text END,
    last_fail_serial = CASE WHEN EXCLUDED.last_fail_utc_ms >= coalesce(l.last_fail_utc_ms, -1) THEN EXCLUDED.last_fail_serial ELSE l.last_fail_serial END,
    last_fail_utc_ms = CASE WHEN EXCLUDED.last_fail_utc_ms >= coalesce(l.last_fail_utc_ms, -1) THEN EXCLUDED.last_fail_utc_ms ELSE l.last_fail_utc_ms END
$q$, source),

format($q$
UPDATE bench_day d SET units = x.units, unit_results = x.results, unit_passed = x.passed
  FROM (SELECT u.bench, u.day, count(DISTINCT u.unit_serial) AS units, count(*) AS results,
               count(*) FILTER (WHERE u.last_verdict = 'PASS') AS passed
        FROM unit_day u
        JOIN (SELECT DISTINCT bench, local_day(utc_ms, utc_offset_min) AS day FROM %1$I) k ON k.bench = u.bench AND k.day = u.day
        GROUP BY u.bench, u.day) x
  WHERE d.bench = x.bench AND d.day = x.day
$q$, source)
];

-- The statement that sums the checks of the table named source into bench_check_day.
CREATE FUNCTION check_day_statement(source text) RETURNS text
LANGUAGE sql IMMUTABLE
RETURN format($q$
INSERT INTO bench_check_day AS c(bench, channel, day, mode, checks, failed, biases, bias_sum, min_bias, max_bias,
                                 last_utc_ms, last_offset_min, last_session, last_seq, last_bias, last_flag, last_serial)
  SELECT DISTINCT ON (bench, channel, day, mode)
         bench, channel, day, mode, n, nf, nb, s, lo, hi, utc_ms, utc_offset_min, session, seq, check_bias, bench_flag, unit_serial
  FROM (SELECT r.*, local_day(r.utc_ms, r.utc_offset_min) AS day,
               count(*) OVER w AS n, count(*) FILTER (WHERE r.bench_flag = 'check_fail') OVER w AS nf,
               count(r.check_bias) OVER w AS nb, coalesce(sum(r.check_bias) OVER w, 0) AS s,
               min(r.check_bias) OVER w AS lo, max(r.check_bias) OVER w AS hi
        FROM %1$I r WHERE r.bench_flag IN ('check_pass', 'check_fail')
        WINDOW w AS (PARTITION BY r.bench, r.channel, local_day(r.utc_ms, r.utc_offset_min), r.mode)) x
  ORDER BY bench, channel, day, mode, utc_ms DESC, session DESC, seq DESC
  ON CONFLICT (bench, channel, day, mode) DO UPDATE SET
    checks = c.checks + EXCLUDED.checks,
    failed = c.failed + EXCLUDED.failed,
    biases = c.biases + EXCLUDED.biases,
    bias_sum = c.bias_sum + EXCLUDED.bias_sum,
    min_bias = least(c.min_bias, EXCLUDED.min_bias),
    max_bias = greatest(c.max_bias, EXCLUDED.max_bias),
    last_offset_min = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (c.last_utc_ms, c.last_session, c.last_seq)
                           THEN EXCLUDED.last_offset_min ELSE c.last_offset_min END,
    last_bias = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (c.last_utc_ms, c.last_session, c.last_seq)
                     THEN EXCLUDED.last_bias ELSE c.last_bias END,
    last_flag = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (c.last_utc_ms, c.last_session, c.last_seq)
                     THEN EXCLUDED.last_flag ELSE c.last_flag END,
    last_serial = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (c.last_utc_ms, c.last_session, c.last_seq)
                       THEN EXCLUDED.last_serial ELSE c.last_serial END,
    -- the key columns last: each CASE above compares with the old ones
    last_utc_ms = greatest(c.last_utc_ms, EXCLUDED.last_utc_ms),
    last_session = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (c.last_utc_ms, c.last_session, c.last_seq)
                        THEN EXCLUDED.last_session ELSE c.last_session END,
    last_seq = CASE WHEN (EXCLUDED.last_utc_ms, EXCLUDED.last_session, EXCLUDED.last_seq) > (c.last_utc_ms, c.last_session, c.last_seq)
                    THEN EXCLUDED.last_seq ELSE c.last_seq END
$q$, source);

-- A third statement-level trigger; it reads only the batch's checks, none in most batches.
CREATE FUNCTION readings_summarise_checks() RETURNS trigger LANGUAGE plpgsql SET jit = off AS $$
BEGIN
  EXECUTE check_day_statement('new_rows');
  RETURN NULL;
END
$$;

CREATE TRIGGER readings_summarise_checks AFTER INSERT ON readings
REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION readings_summarise_checks();

-- The group sums of layout 4 read unit_day, which no longer holds checks; their trigger
-- need not rework a (bench, day) for a batch of checks alone.
CREATE OR REPLACE FUNCTION readings_summarise_units() RETURNS trigger LANGUAGE plpgsql SET jit = off AS $$
BEGIN
  EXECUTE group_day_statement(
    'SELECT DISTINCT bench, local_day(utc_ms, utc_offset_min) AS day FROM new_rows WHERE unit_serial IS NOT NULL AND NOT is_check(bench_flag)');
  RETURN NULL;
END
$$;

-- The layout 1 view, without the checks.
CREATE OR REPLACE VIEW yield_per_bench_day AS
SELECT r.bench,
       b.name AS bench_name,
       (to_timestamp((r.utc_ms + r.utc_offset_min * 60000::bigint) / 1000.0) AT TIME ZONE 'UTC')::date AS day,
       count(*) AS readings,
       count(*) FILTER (WHERE r.verdict = 'PASS') AS passed,
       count(*) FILTER (WHERE r.verdict = 'FAIL') AS failed,
       round(100.0 * count(*) FILTER (WHERE r.verdict = 'PASS') / count(*), 2) AS yield_percent,
       count(DISTINCT r.unit_serial) AS units
FROM readings r
JOIN benches b ON b.id = r.bench
WHERE NOT is_check(r.bench_flag)
GROUP BY r.bench, b.name, day;

-- The mend. Only readings forwarded at layout 5 carry a flag, so one pass over readings
-- finds every flagged one. The (bench, day)s holding a check are summed again from their
-- readings (through the bench and time index), whatever the table holds besides; on the
-- others only the count of unverified product readings was missing.
DO $$
BEGIN
  CREATE TEMP TABLE mend_flagged ON COMMIT DROP AS
    SELECT bench, local_day(utc_ms, utc_offset_min) AS day, is_check(bench_flag) AS of_checks, count(*) AS n
    FROM readings WHERE bench_flag IS NOT NULL GROUP BY 1, 2, 3;
  CREATE TEMP TABLE mend_days ON COMMIT DROP AS SELECT DISTINCT bench, day FROM mend_flagged WHERE of_checks;
  CREATE TEMP TABLE mend_readings ON COMMIT DROP AS
    SELECT r.* FROM mend_days k CROSS JOIN LATERAL
      (SELECT * FROM readings r WHERE r.bench = k.bench
         AND r.taken_at >= to_timestamp(((k.day - date '1970-01-01') * 86400000::bigint - 14 * 3600000) / 1000.0)
         AND r.taken_at < to_timestamp(((k.day - date '1970-01-01' + 1) * 86400000::bigint + 14 * 3600000) / 1000.0)
         AND local_day(r.utc_ms, r.utc_offset_min) = k.day) r;
  DELETE FROM bench_day d USING mend_days k WHERE d.bench = k.bench AND d.day = k.day;
  DELETE FROM unit_day u USING mend_days k WHERE u.bench = k.bench AND u.day = k.day;
  DELETE FROM group_day g USING mend_days k WHERE g.bench = k.bench AND g.day = k.day;
  EXECUTE (summarise_statements('mend_readings'))[1];
  EXECUTE (summarise_statements('mend_readings'))[2];
  EXECUTE (summarise_statements('mend_readings'))[4];
  EXECUTE group_day_statement('SELECT bench, day FROM mend_days');
  EXECUTE check_day_statement('mend_readings');
  UPDATE bench_day d SET unverified = f.n
    FROM mend_flagged f WHERE NOT f.of_checks AND d.bench = f.bench AND d.day = f.day;
  -- A bench whose last FAIL was a failed check: its last product FAIL instead, or none.
  UPDATE bench_latest l SET last_fail_utc_ms = f.utc_ms, last_fail_offset_min = f.utc_offset_min,
                            last_fail_channel = f.channel, last_fail_text = f.text, last_fail_serial = f.unit_serial
    FROM (SELECT b.bench, p.* FROM
            (SELECT DISTINCT l.bench FROM bench_latest l JOIN readings r
               ON r.bench = l.bench AND r.taken_at = to_timestamp(l.last_fail_utc_ms / 1000.0)
               AND r.utc_ms = l.last_fail_utc_ms AND r.channel = l.last_fail_channel
               AND r.bench_flag IN ('check_pass', 'check_fail')) b
          LEFT JOIN LATERAL (SELECT utc_ms, utc_offset_min, channel, text, unit_serial FROM readings r
                             WHERE r.bench = b.bench AND r.verdict = 'FAIL' AND NOT is_check(r.bench_flag)
                             ORDER BY r.taken_at DESC, r.utc_ms DESC LIMIT 1) p ON true) f
    WHERE l.bench = f.bench;
END
$$;
