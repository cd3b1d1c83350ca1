// The display area the scroller keeps to: offsets and size in page pixels;
// a size of 0 means the whole display.
pref("vemto.player.display.left", 0);
pref("vemto.player.display.top", 0);
pref("vemto.player.display.width", 0);
pref("vemto.player.display.height", 0);
