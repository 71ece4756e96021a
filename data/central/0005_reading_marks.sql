-- SPDX-License-Identifier: GPL-3.0-or-later
-- What the bench knows of a reading beyond its value, as its record keeps it:
-- backlog: read after the program could not read for a while; utc_ms is when it was
--   read, not when the unit sent it.
-- bench_flag: its part in the bench's verification: 'check_pass' / 'check_fail' for a
--   reading of a reference clock (check_bias: measured − reference, in the mode's unit),
--   'after_failed_check' / 'check_overdue' for a product reading on a channel whose check
--   failed or is overdue; NULL for none.
-- Readings forwarded before this version carry false and NULL. Adding columns with a
-- constant default rewrites no row, however many the table holds.
ALTER TABLE readings
  ADD COLUMN backlog boolean NOT NULL DEFAULT false,
  ADD COLUMN bench_flag text,
  ADD COLUMN check_bias double precision;
