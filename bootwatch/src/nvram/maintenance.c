/* Whole-device maintenance: a hex dump and a fill with a known pattern. Both
 * stop at the device's end, which read_nvram and write_nvram enforce, and
 * both print what they did even when the device gave nothing: the caller
 * learns of that from the result. */
#include <stdio.h>

#include "bootwatch.h"

enum { kDumpLimit = 256, kBytesPerLine = 16, kFillByte = 0x55 };

BOOTWATCH_EXPORT int dump_nvram(void) {
  unsigned char bytes[kDumpLimit];
  int count = 0;
  while (count < kDumpLimit && read_nvram(count, 1, &bytes[count]) == 1) count++;
  printf("dump nvram(%d bytes read):\n", count);
  for (int i = 0; i < count; i++)
    printf("%02X%c", bytes[i], (i + 1) % kBytesPerLine == 0 ? '\n' : ' ');
  printf("\n");
  return count > 0 ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

BOOTWATCH_EXPORT int fill_nvram(void) {
  const unsigned char fill = kFillByte;
  int count = 0;
  while (write_nvram(count, 1, &fill) == 1) count++;
  int printed = printf("init nvram(%d bytes written) at 0x55:\n", count);
  /* Negative, as a failed printf is: nothing written is no fill. */
  return count > 0 ? printed : -1;
}
