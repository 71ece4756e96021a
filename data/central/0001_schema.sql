-- SPDX-License-Identifier: GPL-3.0-or-later
-- clocktest central database, version 1: every bench's sessions, readings and log clears.
--
-- The program applies this file itself, in one transaction, under an advisory lock, the
-- first time a bench reaches an empty database; schema_version then holds 1. A file, once
-- shipped, never changes: a later layout comes as 0002_….sql.
--
-- Times are milliseconds since 1970-01-01 UTC, as in the bench's own record; utc_offset_min
-- is the bench's local time minus UTC at that moment. Each row carries its bench's id, so
-- benches never write the same row: a reading is keyed (bench, session, seq).

-- One row per bench that ever forwarded: its stable id (/etc/machine-id or bench_id= in its
-- settings) and a readable name (its host name or bench_name=).
CREATE TABLE benches(
  id text PRIMARY KEY,
  name text NOT NULL,
  first_seen timestamptz NOT NULL DEFAULT now(),
  last_seen timestamptz NOT NULL DEFAULT now()
);

-- One row per start of the program on a bench; session is the bench's own session number.
CREATE TABLE sessions(
  bench text NOT NULL REFERENCES benches(id),
  session bigint NOT NULL,
  started_utc_ms bigint NOT NULL,
  ended_utc_ms bigint,          -- a clean end; NULL while running or after an unclean end
  host text NOT NULL,
  program_version text NOT NULL,
  port text NOT NULL,           -- the COM item, e.g. COM3
  device text NOT NULL,         -- what it mapped to, e.g. /dev/ttyUSB0
  recovered_utc_ms bigint,      -- when a later start closed it after an unclean end
  restored_from bigint,         -- the session whose log boxes this one took over
  PRIMARY KEY(bench, session)
);
CREATE INDEX sessions_started ON sessions(started_utc_ms);

-- One row per judged reading, exactly as the bench recorded it.
CREATE TABLE readings(
  bench text NOT NULL,
  session bigint NOT NULL,
  seq bigint NOT NULL,          -- 1, 2, 3 … within the session, without gaps
  utc_ms bigint NOT NULL,       -- when it was judged
  utc_offset_min integer NOT NULL,
  channel smallint NOT NULL,    -- 1 to 5
  sign_byte smallint NOT NULL,  -- the frame's raw sign byte
  count integer NOT NULL,       -- the frame's raw count
  mode text NOT NULL,           -- PPM, S/D or S/M
  text text NOT NULL,           -- the signed value as shown, e.g. +0.5
  value double precision NOT NULL,  -- the same as a number, in the mode's unit
  limit_text text NOT NULL,     -- the limit box's text in force
  verdict text NOT NULL,        -- PASS or FAIL
  unit_serial text,             -- the clock's serial number; NULL when none was given
  taken_at timestamptz GENERATED ALWAYS AS (to_timestamp(utc_ms / 1000.0)) STORED,
  PRIMARY KEY(bench, session, seq),
  FOREIGN KEY(bench, session) REFERENCES sessions(bench, session)
);
-- All readings of one unit, newest last.
CREATE INDEX readings_unit ON readings(unit_serial, taken_at) WHERE unit_serial IS NOT NULL;
-- A bench's shift, and every bench in a time window.
CREATE INDEX readings_bench_time ON readings(bench, taken_at);
CREATE INDEX readings_time ON readings(taken_at);

-- One row per use of a channel's clear button. clear_id is the bench's own row number.
CREATE TABLE clears(
  bench text NOT NULL,
  session bigint NOT NULL,
  clear_id bigint NOT NULL,
  channel smallint NOT NULL,
  utc_ms bigint NOT NULL,
  last_seq bigint NOT NULL,     -- the box shows the readings after this seq
  PRIMARY KEY(bench, session, clear_id),
  FOREIGN KEY(bench, session) REFERENCES sessions(bench, session)
);

-- Yield per bench and day: the day is the bench's local calendar day of the reading.
CREATE VIEW yield_per_bench_day AS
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
GROUP BY r.bench, b.name, day;
