-- SPDX-License-Identifier: GPL-3.0-or-later
-- clocktest central database, version 4: unit results summed per bench, day and group, so
-- that capability over a period reads a few rows per bench and day rather than one row per
-- unit: a month of 100 benches is about a million unit results but 3 000 rows here.
--
-- A row holds what capability needs and what adds up across days and benches: the count,
-- the mean and the sum of squared deviations from it (merged as parallel Welford sums, so
-- values far from zero with a small spread stay exact), and the moving ranges of the unit
-- results in the bench's production order that day with the first and last of them, so the
-- range across midnight is added when days are joined. The unit results are those of
-- unit_day: a unit's last reading on that bench that day, at full resolution.
--
-- A second statement-level trigger (it fires after readings_summarise, which keeps
-- unit_day: triggers of one event fire in name order) works each (bench, day) a batch
-- touched out again from its unit_day rows: a few hundred rows a bench and day, and a
-- unit whose result a later reading replaced leaves no trace of the old one.

CREATE TABLE group_day(
  bench text NOT NULL,
  day date NOT NULL,
  mode text NOT NULL,
  limit_text text NOT NULL,
  unit_results integer NOT NULL,
  unit_passed integer NOT NULL,
  mean double precision NOT NULL,
  squares double precision NOT NULL,           -- sum of (value - mean)², 0 for one result
  moving_ranges integer NOT NULL,              -- unit_results - 1
  moving_range_sum double precision NOT NULL,  -- sum of |value - previous value|
  first_value double precision NOT NULL,       -- the day's first and last unit result
  last_value double precision NOT NULL,
  min_value double precision NOT NULL,
  max_value double precision NOT NULL,
  PRIMARY KEY(bench, day, mode, limit_text)
);
CREATE INDEX group_day_group ON group_day(mode, limit_text, day);

-- The I-MR chart draws a period's latest unit results: found backwards from the newest.
CREATE INDEX unit_day_group_last ON unit_day(mode, limit_text, last_utc_ms);

-- The statement that works out group_day for the (bench, day) pairs the query keys gives.
CREATE FUNCTION group_day_statement(keys text) RETURNS text
LANGUAGE sql IMMUTABLE
RETURN format($q$
INSERT INTO group_day AS g(bench, day, mode, limit_text, unit_results, unit_passed, mean, squares, moving_ranges,
                           moving_range_sum, first_value, last_value, min_value, max_value)
  SELECT bench, day, mode, limit_text, count(*), count(*) FILTER (WHERE last_verdict = 'PASS'), avg(v),
         coalesce(var_samp(v) * (count(*) - 1), 0), count(mr), coalesce(sum(mr), 0),
         (array_agg(v ORDER BY last_utc_ms, last_session, last_seq))[1],
         (array_agg(v ORDER BY last_utc_ms DESC, last_session DESC, last_seq DESC))[1], min(v), max(v)
  -- LATERAL: each (bench, day) through unit_day's key, whatever the planner guesses of a
  -- batch (a hash join over all of unit_day costs a second at a million rows).
  FROM (%s) k CROSS JOIN LATERAL
       (SELECT u.mode, u.limit_text, u.last_value AS v, u.last_verdict, u.last_utc_ms, u.last_session, u.last_seq,
               abs(u.last_value - lag(u.last_value) OVER (PARTITION BY u.mode, u.limit_text
                                                          ORDER BY u.last_utc_ms, u.last_session, u.last_seq)) AS mr
        FROM unit_day u WHERE u.bench = k.bench AND u.day = k.day) x
  GROUP BY bench, day, mode, limit_text
  ON CONFLICT (bench, day, mode, limit_text) DO UPDATE SET
    unit_results = EXCLUDED.unit_results, unit_passed = EXCLUDED.unit_passed, mean = EXCLUDED.mean,
    squares = EXCLUDED.squares, moving_ranges = EXCLUDED.moving_ranges, moving_range_sum = EXCLUDED.moving_range_sum,
    first_value = EXCLUDED.first_value, last_value = EXCLUDED.last_value,
    min_value = EXCLUDED.min_value, max_value = EXCLUDED.max_value
$q$, keys);

-- jit off: the planner prices a batch's statements by the whole of unit_day and would
-- spend two seconds compiling a statement that runs in one millisecond.
CREATE FUNCTION readings_summarise_units() RETURNS trigger LANGUAGE plpgsql SET jit = off AS $$
BEGIN
  EXECUTE group_day_statement(
    'SELECT DISTINCT bench, local_day(utc_ms, utc_offset_min) AS day FROM new_rows WHERE unit_serial IS NOT NULL');
  RETURN NULL;
END
$$;

CREATE TRIGGER readings_summarise_units AFTER INSERT ON readings
REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION readings_summarise_units();

-- Layout 2's trigger, the same but for its last statement, which counted the units of a
-- batch's (bench, day) pairs through a hash join over all of unit_day (about a second a
-- batch at a million rows); here each pair is read through unit_day's key. And no jit.
CREATE OR REPLACE FUNCTION readings_summarise() RETURNS trigger LANGUAGE plpgsql SET jit = off AS $$
DECLARE s text;
BEGIN
  -- EXECUTE, not a call of another function: only this function sees new_rows.
  FOREACH s IN ARRAY (summarise_statements('new_rows'))[1:3] LOOP
    EXECUTE s;
  END LOOP;
  UPDATE bench_day d SET units = x.units, unit_results = x.results, unit_passed = x.passed
    FROM (SELECT k.bench, k.day, u.units, u.results, u.passed
          FROM (SELECT DISTINCT bench, local_day(utc_ms, utc_offset_min) AS day FROM new_rows) k
          CROSS JOIN LATERAL (SELECT count(DISTINCT unit_serial) AS units, count(*) AS results,
                                     count(*) FILTER (WHERE last_verdict = 'PASS') AS passed
                              FROM unit_day WHERE bench = k.bench AND day = k.day) u) x
    WHERE d.bench = x.bench AND d.day = x.day;
  RETURN NULL;
END
$$;

-- The unit results already there.
DO $$
BEGIN
  EXECUTE group_day_statement('SELECT DISTINCT bench, day FROM unit_day');
END
$$;
