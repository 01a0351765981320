/* pxltask.h - the host's worker service, as handlers call it: independent
 * tasks run on the threads the host allows. C-compatible.
 *
 * The host owns the threads: a program sets how many with PxlSetWorkers
 * (pxlhost.h), one until it says otherwise; a handler never starts one. */
#ifndef PXLTASK_H
#define PXLTASK_H

#include "pxlbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Task result codes (distinct from every other code). */
#define TSK_ERR_INVALID_ARG 0x1201u /* a null task function */

/* One task: called once with its number, 0 .. cTasks - 1. */
typedef void (*PFNPXLTASK)(PVOID pvContext, ULONG iTask);

/* Calls pfnTask(pvContext, i) once for every i below cTasks and returns when
 * every call has returned. Calls may run at the same time, on the host's
 * worker threads and on the calling thread, which takes part; they are
 * started in the order of i, and the calling thread starts call 0 (a task
 * that must run there, such as one that calls the program's stream, is given
 * number 0). With one worker every call runs on the calling thread, one
 * after the other. A task may itself call PxlRunTasks, but must
 * not wait for another task of the same call. cTasks 0 returns 0 at once. */
APIRET PxlRunTasks(PFNPXLTASK pfnTask, PVOID pvContext, ULONG cTasks);

/* How many tasks may run at once, the calling thread included: 1 until the
 * program sets more. */
ULONG PxlQueryWorkers(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PXLTASK_H */
