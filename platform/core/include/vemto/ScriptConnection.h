// The class ID of the host's script-engine connection service, which
// components get by class ID alone. This platform has no script engine:
// the service is there, so getting it succeeds, but it answers nothing
// beyond nsISupports, so whatever would go to scripts through it is refused
// at QueryInterface.
#ifndef VEMTO_SCRIPTCONNECTION_H
#define VEMTO_SCRIPTCONNECTION_H

#define NS_SCRIPTCONNECTION_CID                                                    \
  {                                                                                \
    0xcb6593e0, 0xf9b2, 0x11d2, { 0xbd, 0xd6, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74 } \
  }

#endif
