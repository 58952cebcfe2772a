/* mpusbapi: the general-purpose USB library through which the programs reach
 * the programmer (vendor 0x04D8, product 0x000C). Our own implementation: real
 * hardware through libusb-1.0, or the virtual bench when the environment
 * variable MPUSBAPI_SIM names a bench directory.
 *
 * After a failed _MPUSBWrite or _MPUSBRead, errno tells why: ENXIO (6) the
 * handle is no longer valid (device gone, or not open), ETIMEDOUT (110) a
 * time-out, EPIPE (32) a stall (already cleared: the next transfer may go
 * through), EIO (5) any other transfer error.
 *
 * Replies stay in step with their commands: a reply to an earlier command
 * still in the pipe (one that came after its read timed out, or that an
 * earlier program left unread) is dropped before the next write, with a line
 * on standard error. The library's messages are single lines on standard
 * error, never on standard output.
 *
 * The five functions are safe to call from several threads. They run one at
 * a time: a call waits while another runs (each call is bounded by its
 * time-out). A command and the read of its reply are two calls, so threads
 * that share a programmer must still take turns over each exchange. */
#ifndef MPUSBAPI_H
#define MPUSBAPI_H

#include <stdint.h>

#if defined(MPUSBAPI_BUILD)
#define MPUSBAPI_EXPORT __attribute__((visibility("default")))
#else
#define MPUSBAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Number of attached devices that match the selector "vid_04d8&pid_000c"
 * (case-insensitive); any other selector matches nothing. */
MPUSBAPI_EXPORT uint32_t _MPUSBGetDeviceCount(const char *vidpid);

/* Opens instance number `instance` of the matching devices. With a null
 * endpoint name this is a presence probe. "\\MCHP_EP1" names endpoint 1:
 * direction 0 the bulk OUT pipe, direction 1 the bulk IN pipe. -1 on failure;
 * when a programmer is there but cannot be opened, a line on standard error
 * says why (no permission, with the udev rules file and the plugdev group to
 * fix it; in use by another program; unconfigured), once for both pipes. A
 * programmer that another program holds gives -1 with errno EBUSY (on the
 * bench its presence probe too; through libusb its pipes). An unconfigured
 * programmer is set to configuration 1 first. */
MPUSBAPI_EXPORT int32_t _MPUSBOpen(uint32_t instance, const char *vidpid, const char *endpoint,
                   uint32_t direction, uint32_t reserved);

/* Writes one packet, after dropping any stale reply (see above). Nonzero on
 * success. 0 with errno EIO, and nothing sent, when the programmer goes on
 * sending stale data. */
MPUSBAPI_EXPORT uint32_t _MPUSBWrite(int32_t handle, const void *data, uint32_t length,
                     uint32_t *written, uint32_t timeout_ms);

/* Reads one reply; copies at most `length` bytes to data and reports the real
 * count in *received, so a longer reply shows. A reply longer than 64 bytes
 * comes in several packets: the read takes them all (up to 576 bytes, the
 * rest is dropped before the next write). Nonzero on success. */
MPUSBAPI_EXPORT uint32_t _MPUSBRead(int32_t handle, void *data, uint32_t length,
                    uint32_t *received, uint32_t timeout_ms);

/* Closes a handle; closing -1 or a closed handle is harmless. */
MPUSBAPI_EXPORT uint32_t _MPUSBClose(int32_t handle);

/* Where the programmers are plugged in. These two are ours, beside the five
 * (which they leave as they are): a location names a programmer for as long
 * as it stays in its socket, while its instance number moves when a
 * programmer before it comes or goes. On the USB bus a location is the bus
 * and port path as sysfs and `lsusb -t` name it ("1-4", "1-1.4" behind a
 * hub); on the virtual bench it is "bench:N", N the programmer's number in
 * bench.ini. Neither opens the programmer or sends it anything. */

/* Room for any location with its closing zero. */
#define MPUSBAPI_LOCATIONSIZE 32

/* Writes the location of instance number `instance` of the matching devices
 * into `location` (room for `size` bytes, MPUSBAPI_LOCATIONSIZE is enough),
 * with its closing zero. Nonzero on success; 0, with `location` an empty
 * string when there is room for it, when no device answers at that instance,
 * the selector matches nothing, or the location does not fit. */
MPUSBAPI_EXPORT uint32_t _MPUSBGetDeviceLocation(uint32_t instance, const char *vidpid, char *location,
                                 uint32_t size);

/* The instance number of the matching device at `location` (exactly as
 * _MPUSBGetDeviceLocation writes it), or -1 when none is there. */
MPUSBAPI_EXPORT int32_t _MPUSBGetDeviceInstance(const char *location, const char *vidpid);

#ifdef __cplusplus
}
#endif

#endif
