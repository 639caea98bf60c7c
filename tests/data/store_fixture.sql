-- A small day of the store for the store tests (times in UTC, from
-- 2026-12-01 00:00:00, epoch 1796083200).
--   tag 101: 0..599 s, value 101000 + s, no quality codes.
--   tag 102: 0..599 s, value 102000 + s, quality 192 (good), but 64
--            (uncertain) every 10th second, 0 (bad) every 15th, and no value
--            at second 7.
--   tag 103: every 5th second of 0..599 s, value 103000 + s, quality 0xC3
--            (good, low bits set).
--   tag 104: 0..599 s, value 104000 + s (never asked for in some tests).
--   tag 105: 0.5 s after each of 0..9 s, value 105000 + s.
--   tag 106: one sample a day earlier than the rest, and one at 23:59:59.
--   tag 107: 0..69999 s, value s (more rows than one fetch batch).
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality)
SELECT to_timestamp(1796083200 + s), 101, 101000 + s, NULL FROM generate_series(0, 599) s;
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality)
SELECT to_timestamp(1796083200 + s), 102,
       CASE WHEN s = 7 THEN NULL ELSE 102000 + s END,
       CASE WHEN s % 15 = 0 THEN 0 WHEN s % 10 = 0 THEN 64 ELSE 192 END
FROM generate_series(0, 599) s;
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality)
SELECT to_timestamp(1796083200 + s), 103, 103000 + s, 195 FROM generate_series(0, 599, 5) s;
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality)
SELECT to_timestamp(1796083200 + s), 104, 104000 + s, 192 FROM generate_series(0, 599) s;
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality)
SELECT to_timestamp(1796083200 + s + 0.5), 105, 105000 + s, NULL FROM generate_series(0, 9) s;
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality) VALUES
  (to_timestamp(1796083200 - 86400), 106, 1.0, NULL),
  (to_timestamp(1796083200 + 86399), 106, 2.0, NULL);

-- A table that must survive every hostile table name.
CREATE TABLE x (id integer);
INSERT INTO x VALUES (1);

INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality)
SELECT to_timestamp(1796083200 + s), 107, s, NULL FROM generate_series(0, 69999) s;

SELECT chronostore_refresh_aggregates(to_timestamp(1796083200 - 86400), to_timestamp(1796083200 + 86400));

-- Aggregate tables whose columns have other types than the readers decode,
-- in a schema of their own: a session reaches them with
-- PGOPTIONS='-c search_path=odd_types'. Each holds tag 101 at 2026-12-01.
CREATE SCHEMA odd_types;
CREATE TABLE odd_types.tsdata_minutely (time_stamp timestamp, tag_id integer, first_value double precision,
                                        avg_value double precision, max_value numeric, min_value integer);
CREATE TABLE odd_types.tsdata_hourly (time_stamp timestamptz, tag_id integer, first_value double precision,
                                      avg_value real, max_value double precision, min_value smallint);
CREATE TABLE odd_types.tsdata_daily (time_stamp timestamptz, tag_id bigint, first_value double precision,
                                     avg_value double precision, max_value double precision,
                                     min_value double precision);
INSERT INTO odd_types.tsdata_minutely VALUES ('2026-12-01 00:00:00', 101, 1.5, 1.5, 7, 7);
INSERT INTO odd_types.tsdata_hourly VALUES (to_timestamp(1796083200), 101, 1.5, 1.5, 7, 7),
                                           (to_timestamp(1796083200 + 3600), 101, 7, 7, 7, 7);
INSERT INTO odd_types.tsdata_daily VALUES (to_timestamp(1796083200), 101, 1.5, 1.5, 7, 7);

-- tag 108: the values +inf, -inf, NaN, none and 1.25 at seconds 0 to 4.
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality) VALUES
  (to_timestamp(1796083200), 108, 'Infinity', NULL),
  (to_timestamp(1796083201), 108, '-Infinity', NULL),
  (to_timestamp(1796083202), 108, 'NaN', NULL),
  (to_timestamp(1796083203), 108, NULL, NULL),
  (to_timestamp(1796083204), 108, 1.25, NULL);

-- A raw table that talks: reading it sends a WARNING of two lines with a
-- hint, and a NOTICE; asking for tag 999 among others fails after them. A
-- session reaches it with PGOPTIONS='-c search_path=noisy'.
CREATE SCHEMA noisy;
CREATE FUNCTION noisy.speak() RETURNS boolean LANGUAGE plpgsql STABLE AS $$
BEGIN
  RAISE WARNING E'the data volume is nearly full\n(97 %%)' USING HINT = 'free some space';
  RAISE NOTICE 'reading the raw samples';
  IF current_setting('chronostore.tag_ids', true) LIKE '%999%' THEN
    RAISE EXCEPTION 'tag 999 is not to be read';
  END IF;
  RETURN true;
END
$$;
CREATE VIEW noisy.tsdata_raw AS SELECT r.* FROM public.tsdata_raw r WHERE (SELECT noisy.speak());

-- Raw tables with one column retyped each, a schema apiece, all holding tag
-- 101's first ten seconds: a session reaches one with
-- PGOPTIONS='-c search_path=raw_naive_time' (and so on). In raw_naive_time
-- the times are the UTC wall-clock times without a zone, which a session in
-- another time zone would take for its own.
CREATE SCHEMA raw_naive_time;
CREATE TABLE raw_naive_time.tsdata_raw (time_stamp timestamp, tag_id integer, value double precision,
                                        quality integer);
INSERT INTO raw_naive_time.tsdata_raw
SELECT time_stamp AT TIME ZONE 'UTC', tag_id, value, quality FROM public.tsdata_raw
WHERE tag_id = 101 AND time_stamp < to_timestamp(1796083210);
CREATE SCHEMA raw_wide_tag;
CREATE TABLE raw_wide_tag.tsdata_raw (time_stamp timestamptz, tag_id bigint, value double precision,
                                      quality integer);
CREATE SCHEMA raw_real_value;
CREATE TABLE raw_real_value.tsdata_raw (time_stamp timestamptz, tag_id integer, value real, quality integer);
CREATE SCHEMA raw_short_quality;
CREATE TABLE raw_short_quality.tsdata_raw (time_stamp timestamptz, tag_id integer, value double precision,
                                           quality smallint);
INSERT INTO raw_wide_tag.tsdata_raw
SELECT * FROM public.tsdata_raw WHERE tag_id = 101 AND time_stamp < to_timestamp(1796083210);
INSERT INTO raw_real_value.tsdata_raw
SELECT * FROM public.tsdata_raw WHERE tag_id = 101 AND time_stamp < to_timestamp(1796083210);
INSERT INTO raw_short_quality.tsdata_raw
SELECT * FROM public.tsdata_raw WHERE tag_id = 101 AND time_stamp < to_timestamp(1796083210);

-- A role whose every session starts with two WARNINGs, sent while the
-- connection is being made: settings of the role that the server cannot
-- apply. The second carries an escape sequence (ESC [7m) in its value.
SET client_min_messages = warning;
CREATE ROLE startup_warnings LOGIN PASSWORD 'startup-warnings';
GRANT SELECT ON tsdata_raw TO startup_warnings;
ALTER ROLE startup_warnings SET default_text_search_config = 'pg_catalog.no_such_config';
ALTER ROLE startup_warnings SET default_tablespace = E'no\x1b[7mspace';

-- A role whose sessions warn while they are being made and then fail: the
-- server applies the role's settings (one it cannot apply, with a terminal
-- title sequence, ESC ]0;... BEL, in its value), then ends the session as
-- the library the role preloads does not exist.
CREATE ROLE warned_then_refused LOGIN PASSWORD 'warned-then-refused';
ALTER ROLE warned_then_refused SET default_tablespace = E'no\x1b]0;owned\x07space';
ALTER ROLE warned_then_refused SET session_preload_libraries = 'loopsense_no_such_library';
RESET client_min_messages;
