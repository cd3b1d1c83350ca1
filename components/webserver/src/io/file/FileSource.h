// What a connection needs of a stream to send its bytes straight from the
// file (sendfile): the open file, the stream's place in it and what is left;
// and the position moved on by what was sent.
#ifndef IO_FILE_FILESOURCE_H
#define IO_FILE_FILESOURCE_H

#include <prio.h>

#include "nsISupports.h"

// {e695071d-c2c7-4012-9508-2794d3ef2c26}
#define WEBSERVER_FILESOURCE_IID                                                   \
  {                                                                                \
    0xe695071d, 0xc2c7, 0x4012, { 0x95, 0x08, 0x27, 0x94, 0xd3, 0xef, 0x2c, 0x26 } \
  }

namespace vemto::webserver {

class FileSource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(WEBSERVER_FILESOURCE_IID)

  // The open file (opened now if need be; the stream keeps it), the
  // position in it and the bytes from there to the end of the file.
  virtual nsresult FileSpan(PRFileDesc** aFile, uint64_t* aOffset, uint64_t* aLeft) = 0;
  // `aCount` bytes from the position on were taken from the file directly.
  virtual nsresult Advance(uint64_t aCount) = 0;
};

}  // namespace vemto::webserver

#endif
