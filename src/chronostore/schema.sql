-- The time-series store that chronostore reads.
--
-- tsdata_raw holds one row per tag and sample. quality is a quality byte whose
-- top two bits say good (11), uncertain (01) or bad (00); NULL counts as good.
-- The three aggregate tables hold one row per tag and bucket; a bucket starts
-- at an epoch multiple of its step (60, 3600, 86400 s) and covers the good,
-- non-NULL raw samples in [start, start + step).
--
-- Load raw samples, then fill the aggregates of a time range with
--   SELECT chronostore_refresh_aggregates('2026-12-01 00:00+00', '2026-12-02 00:00+00');

CREATE TABLE IF NOT EXISTS tsdata_raw (
  time_stamp timestamptz NOT NULL,
  tag_id integer NOT NULL,
  value double precision,
  quality integer NULL,
  PRIMARY KEY (tag_id, time_stamp)
);

CREATE TABLE IF NOT EXISTS tsdata_minutely (
  time_stamp timestamptz NOT NULL,
  tag_id integer NOT NULL,
  first_value double precision,
  avg_value double precision,
  max_value double precision,
  min_value double precision,
  PRIMARY KEY (tag_id, time_stamp)
);

CREATE TABLE IF NOT EXISTS tsdata_hourly (LIKE tsdata_minutely INCLUDING ALL);
CREATE TABLE IF NOT EXISTS tsdata_daily (LIKE tsdata_minutely INCLUDING ALL);

-- Rebuilds the buckets of all three aggregate tables that overlap
-- [range_start, range_end) from the raw table. Buckets reaching outside the
-- range are rebuilt whole, so the result does not depend on how a refresh is
-- split into ranges.
--
-- The average is the sum of the samples in their order divided by their
-- count, as avg() computes it. avg() also sums squares, which overflows (an
-- error that would undo the whole refresh) once a sample reaches about 1e154
-- beside another. So avg() takes only buckets whose samples all lie within
-- +-2^450, where neither sum can overflow; any other bucket is averaged over
-- its samples scaled by 2^-600 (exact, as a power of two), and the mean scaled
-- back. There a sample smaller than 2^-400 counts as 0: beside one beyond
-- 2^450 it is far below the last digit. The mean of finite samples is then
-- always finite (one that rounding puts past the largest double is that
-- double); an infinite or NaN sample gives what avg() gives: +-Infinity, or
-- NaN for NaN or both infinities. (Not avg(value::numeric): a float8 becomes
-- a numeric of 15 digits only.)
CREATE OR REPLACE FUNCTION chronostore_refresh_aggregates(range_start timestamptz, range_end timestamptz)
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
  agg record;
  bucket_from timestamptz;
  bucket_to timestamptz;
BEGIN
  IF range_end <= range_start THEN
    RETURN;
  END IF;
  FOR agg IN SELECT * FROM (VALUES ('tsdata_minutely', 60), ('tsdata_hourly', 3600),
                                   ('tsdata_daily', 86400)) AS t(tbl, step) LOOP
    bucket_from := to_timestamp(floor(extract(epoch FROM range_start) / agg.step) * agg.step);
    bucket_to := to_timestamp(ceil(extract(epoch FROM range_end) / agg.step) * agg.step);
    EXECUTE format('DELETE FROM %I WHERE time_stamp >= $1 AND time_stamp < $2', agg.tbl)
      USING bucket_from, bucket_to;
    EXECUTE format($q$
      INSERT INTO %I (time_stamp, tag_id, first_value, avg_value, max_value, min_value)
      SELECT bucket, tag_id, first_value,
             CASE WHEN max_value <= 2::float8 ^ 450 AND min_value >= -(2::float8 ^ 450) THEN plain_mean
                  WHEN abs(scaled_mean) <= '1.7976931348623157e308'::float8 * 2::float8 ^ -600
                    THEN scaled_mean * 2::float8 ^ 600
                  WHEN abs(scaled_mean) < 'Infinity'::float8 THEN sign(scaled_mean) * '1.7976931348623157e308'::float8
                  ELSE scaled_mean END,
             max_value, min_value
      FROM (SELECT bucket, tag_id,
                   (array_agg(value ORDER BY time_stamp))[1] AS first_value,
                   avg(value) FILTER (WHERE abs(value) <= 2::float8 ^ 450) AS plain_mean,
                   avg(CASE WHEN abs(value) > 2::float8 ^ -400 THEN value * 2::float8 ^ -600 ELSE 0 END)
                     AS scaled_mean,
                   max(value) AS max_value, min(value) AS min_value
            FROM (SELECT to_timestamp(floor(extract(epoch FROM time_stamp) / $3) * $3) AS bucket,
                         tag_id, time_stamp, value
                  FROM tsdata_raw
                  WHERE time_stamp >= $1 AND time_stamp < $2
                    AND value IS NOT NULL
                    AND (quality IS NULL OR (quality & 192) = 192)) AS good
            GROUP BY bucket, tag_id) AS buckets
    $q$, agg.tbl) USING bucket_from, bucket_to, agg.step;
  END LOOP;
END;
$$;
