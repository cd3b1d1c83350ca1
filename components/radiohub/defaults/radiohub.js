// The pin the hub authenticates with when a device is set to "pincode" and
// none is known for it. A secret: logs show it masked.
pref("vemto.radio-hub.wpan_1.default-pincode", "5286");
