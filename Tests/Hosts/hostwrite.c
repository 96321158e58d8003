/* qb_hostwrite: preloaded into a host that loads plugin UIs through suil (LD_PRELOAD), it prints every control value
 * a UI hands to the host's write function, on stderr, before passing it on unchanged:
 *
 *   host write: port INDEX = VALUE
 *
 * suil gives the UI the write function the host passed to suil_host_new as it is, so this sees exactly what the host
 * receives from the UI (atom messages are passed on without a line). jalv's own output cannot show it: its dump (-d)
 * has the atom messages only, and --print-controls the output ports only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef void (*WriteFunction)(void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);
typedef void* (*HostNew)(WriteFunction write, void* index, void* subscribe, void* unsubscribe);

static WriteFunction hostWrite;

static void printed(void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    if (protocol == 0 && size == sizeof(float)) {
        fprintf(stderr, "host write: port %u = %.6f\n", port, (double)*(const float*)buffer);
        fflush(stderr);
    }
    hostWrite(controller, port, size, protocol, buffer);
}

void* suil_host_new(WriteFunction write, void* index, void* subscribe, void* unsubscribe)
{
    const HostNew real = (HostNew)dlsym(RTLD_NEXT, "suil_host_new");
    if (real == NULL) return NULL;
    hostWrite = write;
    return real(write != NULL ? printed : NULL, index, subscribe, unsubscribe);
}
