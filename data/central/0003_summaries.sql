-- SPDX-License-Identifier: GPL-3.0-or-later
-- clocktest central database, version 2: summaries for the factory view (clocktest-central).
--
-- The factory view answers every page from these tables and the indexes of version 1, never
-- from a scan of readings: at 100 benches and ten million readings a scan costs seconds, a
-- summary row microseconds. A trigger keeps them as readings arrive, one statement per batch
-- a bench sends (a statement-level trigger sees the batch as new_rows), so a bench pays a
-- few group-bys per 1 000 readings, not a row lookup per reading. Rows the server already
-- had (ON CONFLICT DO NOTHING) are not in new_rows and are not counted twice. The rows
-- already there when this step runs are summed in at the end.
--
-- A "day" is the bench's local calendar day of the reading, as in yield_per_bench_day.

CREATE FUNCTION local_day(utc_ms bigint, utc_offset_min integer) RETURNS date
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN ((utc_ms + utc_offset_min * 60000::bigint) / 86400000)::integer + date '1970-01-01';

-- Per bench and local day: readings and their verdicts, and the unit results of unit_day
-- (a unit's result per group, that of its last reading that day) with how many passed.
CREATE TABLE bench_day(
  bench text NOT NULL,
  day date NOT NULL,
  readings bigint NOT NULL,
  passed bigint NOT NULL,
  failed bigint NOT NULL,
  units integer NOT NULL DEFAULT 0,         -- distinct serial numbers
  unit_results integer NOT NULL DEFAULT 0,  -- units × groups
  unit_passed integer NOT NULL DEFAULT 0,   -- of those, whose last reading passed
  PRIMARY KEY(bench, day)
);

-- Per bench, local day, unit and group (mode and limit text, as the shift report splits
-- them): the unit's readings that day and its last reading, which is its result.
CREATE TABLE unit_day(
  bench text NOT NULL,
  day date NOT NULL,
  unit_serial text NOT NULL,
  mode text NOT NULL,
  limit_text text NOT NULL,
  readings integer NOT NULL,
  failed integer NOT NULL,
  first_utc_ms bigint NOT NULL,
  last_utc_ms bigint NOT NULL,      -- the last reading: its time, channel, value and verdict
  last_session bigint NOT NULL,
  last_seq bigint NOT NULL,
  last_channel smallint NOT NULL,
  last_value double precision NOT NULL,
  last_text text NOT NULL,
  last_verdict text NOT NULL,
  PRIMARY KEY(bench, day, unit_serial, mode, limit_text)
);
-- Capability over a period and group: unit results in time order, whatever the bench.
CREATE INDEX unit_day_group ON unit_day(mode, limit_text, day);

-- Per bench: its newest reading (the central lag) and its last FAIL.
CREATE TABLE bench_latest(
  bench text PRIMARY KEY,
  newest_utc_ms bigint NOT NULL,
  newest_offset_min integer NOT NULL,
  last_fail_utc_ms bigint,
  last_fail_offset_min integer,
  last_fail_channel smallint,
  last_fail_text text,
  last_fail_serial text
);

-- The four statements that sum a set of new readings into the summaries, reading them
-- from the table named source: the trigger's batch, or all readings once below.
CREATE FUNCTION summarise_statements(source text) RETURNS text[]
LANGUAGE sql IMMUTABLE
RETURN ARRAY[
format($q$
INSERT INTO bench_day AS d(bench, day, readings, passed, failed)
  SELECT bench, local_day(utc_ms, utc_offset_min), count(*),
         count(*) FILTER (WHERE verdict = 'PASS'), count(*) FILTER (WHERE verdict = 'FAIL')
  FROM %1$I GROUP BY 1, 2
  ON CONFLICT (bench, day) DO UPDATE SET readings = d.readings + EXCLUDED.readings,
    passed = d.passed + EXCLUDED.passed, failed = d.failed + EXCLUDED.failed
$q$, source),

format($q$
INSERT INTO unit_day AS u(bench, day, unit_serial, mode, limit_text, readings, failed, first_utc_ms,
                            last_utc_ms, last_session, last_seq, last_channel, last_value, last_text, last_verdict)
  SELECT DISTINCT ON (bench, day, unit_serial, mode, limit_text)
         bench, day, unit_serial, mode, limit_text, n, nf, first_ms, utc_ms, session, seq, channel, value, text, verdict
  FROM (SELECT r.*, local_day(r.utc_ms, r.utc_offset_min) AS day,
               count(*) OVER w AS n, count(*) FILTER (WHERE r.verdict = 'FAIL') OVER w AS nf,
               min(r.utc_ms) OVER w AS first_ms
        FROM %1$I r WHERE r.unit_serial IS NOT NULL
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
             FROM %1$I WHERE verdict = 'FAIL' ORDER BY bench, utc_ms DESC) f ON f.bench = n.bench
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

CREATE FUNCTION readings_summarise() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE s text;
BEGIN
  -- EXECUTE, not a call of another function: only this function sees new_rows.
  FOREACH s IN ARRAY summarise_statements('new_rows') LOOP
    EXECUTE s;
  END LOOP;
  RETURN NULL;
END
$$;

CREATE TRIGGER readings_summarise AFTER INSERT ON readings
REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION readings_summarise();

-- A bench's sessions newest first (its current session).
CREATE INDEX sessions_bench_started ON sessions(bench, started_utc_ms DESC);

-- The readings already there, summed as the trigger sums a batch.
DO $$
DECLARE s text;
BEGIN
  FOREACH s IN ARRAY summarise_statements('readings') LOOP
    EXECUTE s;
  END LOOP;
END
$$;
