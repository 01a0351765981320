/* gsi.h - the host's stream functions, as handlers call them. C-compatible. */
#ifndef GSI_H
#define GSI_H

#include "pxlbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GsiSetPos modes. */
#define GSI_SEEK_SET 0 /* from the start of the stream */
#define GSI_SEEK_CUR 1 /* from the current position */
#define GSI_SEEK_END 2 /* from the end of the stream */

/* Stream result codes (distinct from every handler and bitmap code). */
#define GSI_ERR_BAD_HANDLE   0x1001u /* zero, stale or unknown stream handle */
#define GSI_ERR_END_OF_DATA  0x1002u /* the stream ended before every byte asked for */
#define GSI_ERR_WRONG_MODE   0x1003u /* read on a write stream, or write on a read stream */
#define GSI_ERR_BAD_SEEK     0x1004u /* unknown mode, or a position outside the stream */
#define GSI_ERR_IO           0x1005u /* the operating system reported an I/O error */
#define GSI_ERR_NO_SPACE     0x1006u /* the device is full */
#define GSI_ERR_NO_MEMORY    0x1007u /* a buffer could not be allocated */
#define GSI_ERR_OPEN         0x1008u /* the file could not be opened */
#define GSI_ERR_INVALID_ARG  0x1009u /* a null buffer or count where one is needed */
#define GSI_ERR_TOO_LARGE    0x100Au /* a position beyond what 32 bits can report */
#define GSI_ERR_TOO_MANY     0x100Bu /* the handle table is full */
#define GSI_ERR_BROKEN_PIPE  0x100Cu /* the reader of a pipe went away */

/* Reads *pcb bytes (at most cbBuf) at the current position; on return *pcb
 * holds the count read. A result of 0 means every byte asked for arrived. */
APIRET GsiRead(HGSTREAM hgs, PVOID pvBuf, ULONG cbBuf, PULONG pcb);
/* Writes cb bytes; *pcbWritten (may be null) receives the count written. */
APIRET GsiWrite(HGSTREAM hgs, PVOID pvBuf, ULONG cb, PULONG pcbWritten);
/* Reads one byte; with a null destination the byte is consumed unread. */
APIRET GsiGetByte(HGSTREAM hgs, PBYTE pb);
/* Moves the position; *pulNewPos (may be null) receives the new position.
 * A target before 0 or past the end (or, on a pipe, before the buffered
 * window) is refused with GSI_ERR_BAD_SEEK and the position stays; a target
 * past 2^32 - 1 gets GSI_ERR_TOO_LARGE. */
APIRET GsiSetPos(HGSTREAM hgs, LONG lOffset, ULONG ulMode, PULONG pulNewPos);
/* Stores the current position, in the measure mode 0 of GsiSetPos takes. */
APIRET GsiQueryPos(HGSTREAM hgs, PULONG pulPos);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GSI_H */
