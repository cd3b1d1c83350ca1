/* The five records and their integrity rules. A damaged counter reads as 0
 * and is repaired on the spot; a damaged or never written keepalive stamp is
 * reported. */
#include "bootwatch.h"

BOOTWATCH_EXPORT int nvram_mapping[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

enum {
  kKeepaliveByte = 0,
  kKeepaliveSize = 5,
  kNbRebootsByte = 5,
  kDeltaMByte = 6,
  kDeltaMComplementByte = 7,
  kStepFirmwareByte = 8,
  kStateGpioByte = 9,
};

static int write_byte(int layout_byte, int value) {
  uint8_t byte = (uint8_t)value;
  return write_nvram(nvram_mapping[layout_byte], 1, &byte) == 1 ? BOOTWATCH_OK
                                                                : BOOTWATCH_DEVICE_FAILED;
}

static int read_byte(int layout_byte, uint8_t* byte) {
  return read_nvram(nvram_mapping[layout_byte], 1, byte) == 1 ? BOOTWATCH_OK
                                                              : BOOTWATCH_DEVICE_FAILED;
}

BOOTWATCH_EXPORT int read_keepalive(struct tm* tm) {
  uint8_t b[kKeepaliveSize];
  if (read_nvram(nvram_mapping[kKeepaliveByte], kKeepaliveSize, b) != kKeepaliveSize)
    return BOOTWATCH_DEVICE_FAILED;
  if (crc7(0, b, 4) != b[4]) return BOOTWATCH_DEVICE_FAILED;
  /* Erased NVRAM holds zeros, and five zero bytes carry a matching CRC-7:
   * such a stamp was never written (no stamp has month 0). */
  if ((b[0] | b[1] | b[2] | b[3] | b[4]) == 0) return BOOTWATCH_DEVICE_FAILED;
  tm->tm_mon = b[0] & 0x0F;
  tm->tm_mday = ((b[1] & 0x03) << 3) | ((b[0] >> 4) & 0x07);
  tm->tm_hour = (b[1] >> 2) & 0x1F;
  tm->tm_min = b[2];
  tm->tm_sec = b[3];
  tm->tm_year = 0;
  return BOOTWATCH_OK;
}

BOOTWATCH_EXPORT int write_keepalive(const struct tm* tm) {
  uint8_t b[kKeepaliveSize];
  b[0] = (uint8_t)(((tm->tm_mday << 4) & 0x70) | (tm->tm_mon & 0x0F));
  b[1] = (uint8_t)(((tm->tm_hour << 2) & 0x7C) | ((tm->tm_mday >> 3) & 0x03));
  b[2] = (uint8_t)tm->tm_min;
  b[3] = (uint8_t)tm->tm_sec;
  b[4] = crc7(0, b, 4);
  return write_nvram(nvram_mapping[kKeepaliveByte], kKeepaliveSize, b) == kKeepaliveSize
             ? BOOTWATCH_OK
             : BOOTWATCH_DEVICE_FAILED;
}

BOOTWATCH_EXPORT int set_keepalive(void) {
  struct tm stamp = {0};
  stamp.tm_mon = 11;
  stamp.tm_mday = 28;
  stamp.tm_hour = 17;
  stamp.tm_min = 15;
  stamp.tm_sec = 58;
  return write_keepalive(&stamp);
}

/* A nibble record keeps v in the low nibble and 15 - v in the high one. */
static int write_nibble_record(int layout_byte, int value) {
  if (value < 0 || value > 15) return BOOTWATCH_OUT_OF_RANGE;
  return write_byte(layout_byte, ((15 - value) << 4) | value);
}

static int read_nibble_record(int layout_byte, int* value) {
  uint8_t byte;
  if (read_byte(layout_byte, &byte) != BOOTWATCH_OK) return BOOTWATCH_DEVICE_FAILED;
  int low = byte & 0x0F;
  if ((byte >> 4) == 15 - low) {
    *value = low;
    return BOOTWATCH_OK;
  }
  *value = 0;
  return write_nibble_record(layout_byte, 0);
}

BOOTWATCH_EXPORT int write_nb_reboots(int value) {
  return write_nibble_record(kNbRebootsByte, value);
}
BOOTWATCH_EXPORT int read_nb_reboots(int* value) {
  return read_nibble_record(kNbRebootsByte, value);
}
BOOTWATCH_EXPORT int write_step_firmware(int value) {
  return write_nibble_record(kStepFirmwareByte, value);
}
BOOTWATCH_EXPORT int read_step_firmware(int* value) {
  return read_nibble_record(kStepFirmwareByte, value);
}

BOOTWATCH_EXPORT int write_delta_m(int value) {
  if (value < 0 || value > 255) return BOOTWATCH_OUT_OF_RANGE;
  /* Two writes: a failure between them leaves a pair the next read repairs. */
  if (write_byte(kDeltaMByte, value) != BOOTWATCH_OK) return BOOTWATCH_DEVICE_FAILED;
  return write_byte(kDeltaMComplementByte, 255 - value);
}

BOOTWATCH_EXPORT int read_delta_m(int* value) {
  uint8_t byte, complement;
  if (read_byte(kDeltaMByte, &byte) != BOOTWATCH_OK ||
      read_byte(kDeltaMComplementByte, &complement) != BOOTWATCH_OK)
    return BOOTWATCH_DEVICE_FAILED;
  if (byte + complement == 255) {
    *value = byte;
    return BOOTWATCH_OK;
  }
  *value = 0;
  return write_delta_m(0);
}

BOOTWATCH_EXPORT int write_state_gpio(int value) { return write_byte(kStateGpioByte, value); }

BOOTWATCH_EXPORT int read_state_gpio(int* value) {
  uint8_t byte;
  if (read_byte(kStateGpioByte, &byte) != BOOTWATCH_OK) return BOOTWATCH_DEVICE_FAILED;
  *value = byte;
  return BOOTWATCH_OK;
}
