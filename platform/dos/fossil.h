// A resident FOSSIL driver on the PC (TAVRIN_FOSSIL=on): INT 14h answered as revision 5 of the
// published interface defines the functions 00h-04h, 06h, 09h-0Ch, 0Fh and 1Bh, with receive
// and transmit buffers of its own and both kinds of flow control. It drives SerialLines
// directly, not a chip: a COM port whose line it takes has no UART on the bus.
//
// Input moves from the line whenever the line says something changed and at every INT 14h
// call. Output waits in the transmit buffer and goes to the line in runs, as far as flow
// control lets it, unpaced by the line speed (a line that cannot take more drops CTS): when the
// buffer fills, when the line collects its output, when it tells of a change, and before
// every call but the status and the sends; the status shows what still waits. The receive buffer
// takes from the line only while it has room, so a line never overruns it. The waiting calls (01h,
// 02h) give time away through the idle call and end when the carrier goes: 01h then answers its
// status with the time-out bit (80h of AH) set and the byte not taken, 02h answers AX = FFFFh.
// Functions it does not have leave the registers as they were, as do calls for a port it does
// not serve.
#pragma once

#include <cstdint>

#include "platform/pc/serial_line.h"

namespace pc {

constexpr int kFossilPorts = 8;  // DX 0..7: COM1..COM8
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint8_t kFossilRevision = 5;
constexpr uint8_t kFossilMaxFunction = 0x1B;
constexpr uint16_t kFossilBufferSize = 4096;  // each port's receive and transmit buffers
constexpr uint16_t kFossilInfoSize = 19;      // the information block of function 1Bh

// Status bits the driver answers in AH and AL (functions 00h, 01h, 03h).
constexpr uint8_t kFossilInputReady = 0x01;   // AH: the receive buffer holds a byte
constexpr uint8_t kFossilOutputRoom = 0x20;   // AH: the transmit buffer has room
constexpr uint8_t kFossilOutputEmpty = 0x40;  // AH: the transmit buffer is empty
constexpr uint8_t kFossilTimedOut = 0x80;     // AH: a waiting call ended without its byte
constexpr uint8_t kFossilAlwaysSet = 0x08;    // AL: set on every answer
// AL's other bits are the line's MSR_CTS, MSR_DSR, MSR_RI and MSR_DCD.

// Flow control bits of function 0Fh.
constexpr uint8_t kFossilObeyXonXoff = 0x01;  // stop sending on XOFF, go on at XON
constexpr uint8_t kFossilCtsRts = 0x02;       // send only while CTS; lower RTS when filling
constexpr uint8_t kFossilSendXonXoff = 0x08;  // send XOFF when filling, XON when drained

// Installs the driver on a freshly booted machine when on (its code, signature and
// identification in a DOS block of its own, INT 14h pointing there), serving no port yet.
// Off, or on a machine booted again, it forgets every port.
void InstallFossil(bool on);
bool FossilInstalled();
// Hands a line to a port (0-based, as DX), at the speed the host left it at (8N1). Not owned;
// it unplugs itself when it goes, and a port whose line is gone answers nothing. The speed byte
// of function 1Bh names the fastest of function 00h's speeds not above it.
void AttachFossilLine(int port, SerialLine* line, uint32_t speed_bps);

}  // namespace pc
