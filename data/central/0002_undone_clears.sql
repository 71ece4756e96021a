-- SPDX-License-Identifier: GPL-3.0-or-later
-- A clear the operator undid (清屏, then Ctrl+Z) is no clear: the box showed its lines
-- again. NULL while the clear is in force; else the order in which the session's clears
-- were undone (1, 2, …), as in the bench's record. A redo puts it back to NULL.
ALTER TABLE clears ADD COLUMN undone_order bigint;
