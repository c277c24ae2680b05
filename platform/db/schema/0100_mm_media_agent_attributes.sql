-- The attribute word of a media agent (platform/mm NXMMDBMediaAgent): a bit
-- set of the media agent's settings. Bit 0x800: the media agent holds a
-- deduplication database whose backup is configured on the client.
ALTER TABLE MM_MediaAgent ADD COLUMN attributes INTEGER NOT NULL DEFAULT 0;
