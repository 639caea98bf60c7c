-- The benchmark day: tags 1 to 100, one raw sample a second through
-- 2026-12-01 (UTC), 8,640,000 rows; every 100th sample of a tag is bad, every
-- 7th has no quality code.
INSERT INTO tsdata_raw (time_stamp, tag_id, value, quality)
SELECT to_timestamp(1796083200 + s), t, t + sin(s / 600.0),
       CASE WHEN s % 100 = 0 THEN 0 WHEN s % 7 = 0 THEN NULL ELSE 192 END
FROM generate_series(1, 100) t, generate_series(0, 86399) s
ORDER BY t, s;
VACUUM ANALYZE tsdata_raw;
