// The pin the hub authenticates with when a device is set to "pincode" and
// none is known for it. A secret: logs show it masked.
pref("vemto.radio-hub.wpan_1.default-pincode", "5286");
// Every device record reads the wake-up heartbeat of the devices' common
// branch; without a page's setting the devices wake every 15 minutes.
pref("vemto.radio-hub.device.tavrin.*.pictureframe.wakeup.heartbeat.mode", "period");
pref("vemto.radio-hub.device.tavrin.*.pictureframe.wakeup.heartbeat.period", 15);
