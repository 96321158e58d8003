/* qb_lv2host: a small LV2 host on lilv for testing the plugin the way a DAW drives it.
 *
 * It loads a plugin by URI (found through LV2_PATH), lists its control ports from the plugin's data, runs a sound
 * file through it in blocks of a given size, sets control ports, and saves and restores its state (the plugin's own
 * and the control ports' values, as hosts keep them) with lilv's state API. It can also drive the plugin badly on
 * purpose: blocks larger than the size it announced, a zero-length run before every block.
 *
 *   qb_lv2host --describe URI
 *   qb_lv2host [-b N] [--max-block M] [--rate R] [--zero-blocks] [--vary-blocks] [--audio-thread] [--set SYM VALUE]...
 *              [-c PORT VALUE]... [--load-state FILE] [--save-state FILE] [--print-outputs]
 *              [-i IN.wav [-o OUT.wav]] URI
 *
 * --rate is handed to the plugin as it stands (any number, "nan" and "inf" too), to see what it refuses.
 *
 * --set and -c set an input control port (a parameter, or "enabled", the host's bypass switch) for the whole run.
 * --load-state restores the plugin's state and then the port values the state holds (none, for a state file that
 * carries only the plugin's own state).
 *
 * Prints on standard output, one fact a line:
 *   param SYMBOL min=.. max=.. default=.. toggle=0|1 unit=URI|LABEL label=TEXT  (--describe; control inputs)
 *   port INDEX SYMBOL KIND                                        (--describe)
 *   latency N                                                     (after the first block)
 *   control SYMBOL VALUE                                          (each control input's value at the end)
 *   outputs BLOCK SYMBOL=VALUE...    (--print-outputs: after each block, every control output but the latency)
 *   summary frames=.. nonfinite_in=.. nonfinite_out=.. peak_out=.. run_allocs=.. run_locks=.. [run_syscalls=..]
 *
 * run_allocs and run_locks count the calls to the allocator (malloc, calloc, realloc, free and the aligned forms, which
 * operator new and delete use) and to pthread_mutex_lock made on the audio thread inside the plugin's run(). This
 * program interposes those functions for the whole process. --vary-blocks makes each block a different length, from 1
 * up to the -b length.
 * --audio-thread calls run() on a thread of its own, as hosts do, which runs under a seccomp filter that traps every
 * system call it makes (but the return from a signal handler and its own end): run_syscalls counts those made inside
 * run() (each fails with ENOSYS), and standard error names the first. The thread waits for its blocks without a system
 * call (spinning), so the filter sees nothing but the plugin's own calls.
 * Exit status: 0 on success, 2 on a usage error, 3 and up when a file, the plugin or its state cannot be used.
 */
#define _GNU_SOURCE
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <dlfcn.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

enum
{
    ATOM_CAPACITY = 1 << 16,
    MAX_SETS = 32,
    MAX_AUDIO = 8
};

/* ---- Counting allocations and locks inside run() ---- */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

/* Read by the SIGSYS handler too: volatile, so the stores around a call are never left out. */
static __thread volatile int insideRun = 0;
static long runAllocs = 0, runLocks = 0;

void* malloc(size_t n)
{
    if (insideRun) ++runAllocs;
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n)
{
    if (insideRun) ++runAllocs;
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n)
{
    if (insideRun) ++runAllocs;
    return __libc_realloc(p, n);
}
void free(void* p)
{
    if (insideRun && p != NULL) ++runAllocs;
    __libc_free(p);
}
void* aligned_alloc(size_t alignment, size_t n)
{
    if (insideRun) ++runAllocs;
    return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n)
{
    if (insideRun) ++runAllocs;
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    if (insideRun) ++runAllocs;
    *out = __libc_memalign(alignment, n);
    return *out != NULL ? 0 : 12;
}
int pthread_mutex_lock(pthread_mutex_t* m)
{
    static int (*real)(pthread_mutex_t*) = NULL;
    if (real == NULL) real = (int (*)(pthread_mutex_t*))dlsym(RTLD_NEXT, "pthread_mutex_lock");
    if (insideRun) ++runLocks;
    return real(m);
}

/* ---- Catching system calls inside run() (--audio-thread) ---- */
static long runSyscalls = 0;
static long firstSyscall = -1;

/* SIGSYS from the filter: counts a call made inside run() and makes it fail with ENOSYS. Makes no system call. */
static void onTrappedSyscall(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    if (insideRun)
    {
        if (runSyscalls++ == 0) firstSyscall = info->si_syscall;
    }
    ucontext_t* uc = (ucontext_t*)context;
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
#elif defined(__aarch64__)
    uc->uc_mcontext.regs[0] = (unsigned long long)-ENOSYS;
#else
#error "the return register of a trapped system call is not known for this processor"
#endif
}

/* Traps every system call of the calling thread but rt_sigreturn (the way back from the handler) and exit (the
 * thread's end). */
static int filterSyscalls(void)
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onTrappedSyscall;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, NULL) != 0) return -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
}

/* The audio thread: takes one block at a time from the main thread. job: 0 idle, 1 a block to run, 2 the end. */
static atomic_int job = 0;
static atomic_int audioThreadState = 0; /* 1 filtering and waiting for blocks, -1 the filter could not be installed */
static LilvInstance* jobInstance = NULL;
static uint32_t jobFrames = 0;
static int useAudioThread = 0;
static pthread_t audioThreadId;

static void* audioThread(void* unused)
{
    (void)unused;
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    if (filterSyscalls() != 0)
    {
        atomic_store(&audioThreadState, -1);
        return NULL;
    }
    /* The filter must see what it counts: a system call made as if inside run(). */
    insideRun = 1;
    const long answer = syscall(SYS_getppid);
    insideRun = 0;
    if (answer != -1 || runSyscalls != 1)
    {
        atomic_store(&audioThreadState, -1);
        return NULL;
    }
    runSyscalls = 0;
    firstSyscall = -1;
    atomic_store(&audioThreadState, 1);
    for (;;)
    {
        int j;
        while ((j = atomic_load_explicit(&job, memory_order_acquire)) == 0)
        {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        }
        if (j == 2) return NULL;
        insideRun = 1;
        lilv_instance_run(jobInstance, jobFrames);
        insideRun = 0;
        atomic_store_explicit(&job, 0, memory_order_release);
    }
}

static int startAudioThread(void)
{
    if (pthread_create(&audioThreadId, NULL, audioThread, NULL) != 0) return -1;
    while (atomic_load(&audioThreadState) == 0) sched_yield();
    if (atomic_load(&audioThreadState) < 0)
    {
        pthread_join(audioThreadId, NULL);
        return -1;
    }
    return 0;
}

static void stopAudioThread(void)
{
    atomic_store_explicit(&job, 2, memory_order_release);
    pthread_join(audioThreadId, NULL);
}

/* ---- URID map: a plain list; lookups only happen outside the processing loop. ---- */
static char** uris = NULL;
static uint32_t uriCount = 0;

static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    (void)handle;
    for (uint32_t i = 0; i < uriCount; ++i)
        if (strcmp(uris[i], uri) == 0) return i + 1;
    char** grown = (char**)realloc(uris, (uriCount + 1) * sizeof(char*));
    if (grown == NULL) return 0;
    uris = grown;
    uris[uriCount++] = strdup(uri);
    return uriCount;
}

static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void)handle;
    return (urid > 0 && urid <= uriCount) ? uris[urid - 1] : NULL;
}

static void* zalloc(size_t bytes)
{
    void* p = NULL;
    if (posix_memalign(&p, 64, bytes ? bytes : 64) != 0)
    {
        fprintf(stderr, "qb_lv2host: out of memory\n");
        exit(10);
    }
    memset(p, 0, bytes ? bytes : 64);
    return p;
}

typedef struct
{
    const char* symbol;
    float value;
} Set;

typedef struct
{
    LilvWorld* world;
    const LilvPlugin* plugin;
    LilvInstance* instance;
    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
    const LV2_Feature* features[5];
    LV2_Options_Option options[5];
    float sampleRate;
    int32_t minBlock, maxBlock, nominalBlock;

    uint32_t portCount;
    float* controls;            /* one value per port (used by control ports) */
    char* isControlOutput;      /* per port */
    float* audioIn[MAX_AUDIO];  /* port buffers */
    float* audioOut[MAX_AUDIO]; /* port buffers */
    int inCount, outCount;
    LV2_Atom_Sequence* atomIn;
    LV2_Atom_Sequence* atomOut;
    int latencyPort;

    LV2_URID atomSequence, atomChunk, atomFloat, atomInt;
    LV2_Atom_Forge forge;
} Host;

static int usage(void)
{
    fprintf(stderr,
            "usage: qb_lv2host --describe URI\n"
            "       qb_lv2host [-b N] [--max-block M] [--rate R] [--zero-blocks] [--vary-blocks] [--audio-thread]\n"
            "                  [--set SYM VALUE]...\n"
            "                  [-c PORT VALUE]... [--load-state FILE] [--save-state FILE]\n"
            "                  [-i IN.wav [-o OUT.wav]] URI\n");
    return 2;
}

static int parsePositiveInt(const char* text, int* out)
{
    char* end = NULL;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > (1 << 24)) return 0;
    *out = (int)v;
    return 1;
}

static int parseFloat(const char* text, float* out)
{
    char* end = NULL;
    const double v = strtod(text, &end);
    if (end == text || *end != '\0') return 0;
    *out = (float)v;
    return 1;
}

/* The plugin's control inputs with their ranges, units and names, in port order; then every port. */
static void describe(Host* h)
{
    LilvWorld* w = h->world;
    LilvNode* label = lilv_new_uri(w, LILV_NS_RDFS "label");
    LilvNode* unitKey = lilv_new_uri(w, LV2_UNITS__unit);
    LilvNode* toggled = lilv_new_uri(w, LV2_CORE__toggled);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(h->plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(h->plugin, i);
        if (!lilv_port_is_a(h->plugin, port, control) || !lilv_port_is_a(h->plugin, port, input)) continue;
        LilvNode *df = NULL, *mn = NULL, *mx = NULL;
        lilv_port_get_range(h->plugin, port, &df, &mn, &mx);
        LilvNodes* units = lilv_port_get_value(h->plugin, port, unitKey);
        const LilvNode* unit = units != NULL ? lilv_nodes_get_first(units) : NULL;
        /* A unit described in place (not one of LV2's) is shown by its label. */
        LilvNode* unitLabel = unit != NULL && lilv_node_is_blank(unit) ? lilv_world_get(w, unit, label, NULL) : NULL;
        LilvNode* name = lilv_port_get_name(h->plugin, port);
        printf("param %s min=%g max=%g default=%g toggle=%d unit=%s label=%s\n",
               lilv_node_as_string(lilv_port_get_symbol(h->plugin, port)), mn ? lilv_node_as_float(mn) : NAN,
               mx ? lilv_node_as_float(mx) : NAN, df ? lilv_node_as_float(df) : NAN,
               lilv_port_has_property(h->plugin, port, toggled) ? 1 : 0,
               unit != NULL && lilv_node_is_uri(unit) ? lilv_node_as_uri(unit)
               : unitLabel != NULL                    ? lilv_node_as_string(unitLabel)
                                                      : "-",
               name != NULL ? lilv_node_as_string(name) : "");
        lilv_node_free(df);
        lilv_node_free(mn);
        lilv_node_free(mx);
        lilv_node_free(name);
        lilv_node_free(unitLabel);
        lilv_nodes_free(units);
    }

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(h->plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(h->plugin, i);
        const char* kind = lilv_port_is_a(h->plugin, port, audio)     ? "audio"
                           : lilv_port_is_a(h->plugin, port, control) ? "control"
                           : lilv_port_is_a(h->plugin, port, atom)    ? "atom"
                                                                      : "other";
        printf("port %u %s %s-%s\n", i, lilv_node_as_string(lilv_port_get_symbol(h->plugin, port)), kind,
               lilv_port_is_a(h->plugin, port, input) ? "in" : "out");
    }

    LilvNode* nodes[] = {label, unitKey, toggled, input, audio, control, atom};
    for (size_t i = 0; i < sizeof nodes / sizeof nodes[0]; ++i) lilv_node_free(nodes[i]);
}

/* Sets up ports and buffers for blocks of up to `capacity` frames and instantiates the plugin. */
static int instantiate(Host* h, double rate, int capacity)
{
    LilvWorld* w = h->world;
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
    LilvNode* latency = lilv_new_uri(w, LV2_CORE__latency);
    LilvNode* designation = lilv_new_uri(w, LV2_CORE__designation);

    h->portCount = lilv_plugin_get_num_ports(h->plugin);
    h->controls = (float*)zalloc(h->portCount * sizeof(float));
    h->isControlOutput = (char*)zalloc(h->portCount);
    float* mins = (float*)zalloc(h->portCount * sizeof(float));
    float* maxs = (float*)zalloc(h->portCount * sizeof(float));
    float* defs = (float*)zalloc(h->portCount * sizeof(float));
    lilv_plugin_get_port_ranges_float(h->plugin, mins, maxs, defs);

    h->sampleRate = (float)rate;
    h->options[0] = (LV2_Options_Option){
        LV2_OPTIONS_INSTANCE, 0, mapUri(NULL, LV2_PARAMETERS__sampleRate), sizeof(float), h->atomFloat, &h->sampleRate};
    h->options[1] = (LV2_Options_Option){LV2_OPTIONS_INSTANCE, 0,          mapUri(NULL, LV2_BUF_SIZE__minBlockLength),
                                         sizeof(int32_t),      h->atomInt, &h->minBlock};
    h->options[2] = (LV2_Options_Option){LV2_OPTIONS_INSTANCE, 0,          mapUri(NULL, LV2_BUF_SIZE__maxBlockLength),
                                         sizeof(int32_t),      h->atomInt, &h->maxBlock};
    h->options[3] =
        (LV2_Options_Option){LV2_OPTIONS_INSTANCE, 0,          mapUri(NULL, LV2_BUF_SIZE_PREFIX "nominalBlockLength"),
                             sizeof(int32_t),      h->atomInt, &h->nominalBlock};
    h->options[4] = (LV2_Options_Option){LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL};

    h->instance = lilv_plugin_instantiate(h->plugin, rate, h->features);
    if (h->instance == NULL)
    {
        fprintf(stderr, "qb_lv2host: the plugin could not be instantiated at %g Hz\n", rate);
        return 0;
    }

    h->latencyPort = -1;
    h->inCount = h->outCount = 0;
    for (uint32_t i = 0; i < h->portCount; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(h->plugin, i);
        const int isInput = lilv_port_is_a(h->plugin, port, input);
        if (lilv_port_is_a(h->plugin, port, audio))
        {
            float* buffer = (float*)zalloc((size_t)capacity * sizeof(float));
            if (isInput && h->inCount < MAX_AUDIO)
                h->audioIn[h->inCount++] = buffer;
            else if (!isInput && h->outCount < MAX_AUDIO)
                h->audioOut[h->outCount++] = buffer;
            lilv_instance_connect_port(h->instance, i, buffer);
        }
        else if (lilv_port_is_a(h->plugin, port, atom))
        {
            LV2_Atom_Sequence* seq = (LV2_Atom_Sequence*)zalloc(ATOM_CAPACITY);
            if (isInput)
                h->atomIn = seq;
            else
                h->atomOut = seq;
            lilv_instance_connect_port(h->instance, i, seq);
        }
        else if (lilv_port_is_a(h->plugin, port, control))
        {
            h->controls[i] = isnan(defs[i]) ? (isnan(mins[i]) ? 0.0f : mins[i]) : defs[i];
            if (!isInput && lilv_port_has_property(h->plugin, port, latency)) h->latencyPort = (int)i;
            h->isControlOutput[i] = !isInput;
            if (!isInput)
            {
                LilvNodes* d = lilv_port_get_value(h->plugin, port, designation);
                if (d != NULL && lilv_node_equals(lilv_nodes_get_first(d), latency)) h->latencyPort = (int)i;
                lilv_nodes_free(d);
            }
            lilv_instance_connect_port(h->instance, i, &h->controls[i]);
        }
        else
            lilv_instance_connect_port(h->instance, i, NULL);
    }
    free(mins);
    free(maxs);
    free(defs);
    LilvNode* nodes[] = {input, audio, control, atom, latency, designation};
    for (size_t i = 0; i < sizeof nodes / sizeof nodes[0]; ++i) lilv_node_free(nodes[i]);
    return 1;
}

/* Empty event sequences for a plugin that has atom ports: this host sends no events. */
static void prepareAtomPorts(Host* h)
{
    if (h->atomIn != NULL)
    {
        lv2_atom_forge_set_buffer(&h->forge, (uint8_t*)h->atomIn, ATOM_CAPACITY);
        LV2_Atom_Forge_Frame seqFrame;
        lv2_atom_forge_sequence_head(&h->forge, &seqFrame, 0);
        lv2_atom_forge_pop(&h->forge, &seqFrame);
    }
    if (h->atomOut != NULL)
    {
        h->atomOut->atom.size = ATOM_CAPACITY - sizeof(LV2_Atom);
        h->atomOut->atom.type = h->atomChunk;
    }
}

static void run(Host* h, uint32_t frames)
{
    prepareAtomPorts(h);
    if (useAudioThread)
    {
        jobInstance = h->instance;
        jobFrames = frames;
        atomic_store_explicit(&job, 1, memory_order_release);
        while (atomic_load_explicit(&job, memory_order_acquire) != 0) sched_yield();
        return;
    }
    insideRun = 1;
    lilv_instance_run(h->instance, frames);
    insideRun = 0;
}

/* Control port values in and out of a state, by symbol, as hosts keep them. */
static Host* portHost = NULL;

static void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
{
    Host* h = (Host*)user;
    LilvNode* sym = lilv_new_string(h->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(h->plugin, sym);
    lilv_node_free(sym);
    if (port == NULL || size != sizeof(float) || type != h->atomFloat) return;
    memcpy(&h->controls[lilv_port_get_index(h->plugin, port)], value, sizeof(float));
}

static const void* portValueFor(const char* symbol, void* user, uint32_t* size, uint32_t* type)
{
    Host* h = portHost;
    (void)user;
    LilvNode* sym = lilv_new_string(h->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(h->plugin, sym);
    lilv_node_free(sym);
    if (port == NULL)
    {
        *size = 0;
        *type = 0;
        return NULL;
    }
    *size = sizeof(float);
    *type = h->atomFloat;
    return &h->controls[lilv_port_get_index(h->plugin, port)];
}

static char* readText(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* text = (char*)calloc((size_t)(size > 0 ? size : 0) + 1, 1);
    if (text != NULL && size > 0 && fread(text, 1, (size_t)size, f) != (size_t)size)
    {
        free(text);
        text = NULL;
    }
    fclose(f);
    return text;
}

int main(int argc, char** argv)
{
    const char *inPath = NULL, *outPath = NULL, *uriText = NULL, *loadState = NULL, *saveState = NULL;
    int block = 512, maxBlock = 0, describeOnly = 0, zeroBlocks = 0, portSetCount = 0, varyBlocks = 0;
    float rate = 0.0f;
    int rateGiven = 0, printOutputs = 0;
    Set portSets[MAX_SETS];

    for (int i = 1; i < argc; ++i)
    {
        const char* a = argv[i];
        const int hasArg = i + 1 < argc;
        if (strcmp(a, "--describe") == 0)
            describeOnly = 1;
        else if (strcmp(a, "--vary-blocks") == 0)
            varyBlocks = 1;
        else if (strcmp(a, "--zero-blocks") == 0)
            zeroBlocks = 1;
        else if (strcmp(a, "--audio-thread") == 0)
            useAudioThread = 1;
        else if (strcmp(a, "--print-outputs") == 0)
            printOutputs = 1;
        else if (strcmp(a, "-i") == 0 && hasArg)
            inPath = argv[++i];
        else if (strcmp(a, "-o") == 0 && hasArg)
            outPath = argv[++i];
        else if (strcmp(a, "--load-state") == 0 && hasArg)
            loadState = argv[++i];
        else if (strcmp(a, "--save-state") == 0 && hasArg)
            saveState = argv[++i];
        else if (strcmp(a, "-b") == 0 && hasArg)
        {
            if (!parsePositiveInt(argv[++i], &block)) return usage();
        }
        else if (strcmp(a, "--max-block") == 0 && hasArg)
        {
            if (!parsePositiveInt(argv[++i], &maxBlock)) return usage();
        }
        else if (strcmp(a, "--rate") == 0 && hasArg)
        {
            if (!parseFloat(argv[++i], &rate)) return usage();
            rateGiven = 1;
        }
        else if ((strcmp(a, "--set") == 0 || strcmp(a, "-c") == 0) && i + 2 < argc)
        {
            if (portSetCount == MAX_SETS || !parseFloat(argv[i + 2], &portSets[portSetCount].value)) return usage();
            portSets[portSetCount++].symbol = argv[i + 1];
            i += 2;
        }
        else if (a[0] == '-' || uriText != NULL)
            return usage();
        else
            uriText = a;
    }
    if (uriText == NULL) return usage();
    if (maxBlock == 0) maxBlock = block;

    {
        /* The counters must see what they count: an allocation and a lock made as if inside run(). */
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        insideRun = 1;
        void* volatile p = malloc(16);
        free(p);
        pthread_mutex_lock(&m);
        insideRun = 0;
        pthread_mutex_unlock(&m);
        if (runAllocs != 2 || runLocks != 1)
        {
            fprintf(stderr, "qb_lv2host: the allocation and lock counters do not work here\n");
            return 9;
        }
        runAllocs = runLocks = 0;
    }

#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040); /* flush denormals to zero, as audio hosts do */
#endif

    Host h;
    memset(&h, 0, sizeof h);
    h.world = lilv_world_new();
    lilv_world_load_all(h.world);
    LilvNode* uri = lilv_new_uri(h.world, uriText);
    h.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(h.world), uri);
    if (h.plugin == NULL)
    {
        fprintf(stderr, "qb_lv2host: no plugin <%s> on the LV2 path\n", uriText);
        return 3;
    }
    if (describeOnly)
    {
        describe(&h);
        return 0;
    }

    /* The input: the whole file in memory, one array per channel. */
    SF_INFO info;
    memset(&info, 0, sizeof info);
    long frames = 0;
    float** input = NULL;
    if (inPath != NULL)
    {
        SNDFILE* in = sf_open(inPath, SFM_READ, &info);
        if (in == NULL)
        {
            fprintf(stderr, "qb_lv2host: cannot read %s: %s\n", inPath, sf_strerror(NULL));
            return 4;
        }
        frames = (long)info.frames;
        float* interleaved = (float*)zalloc((size_t)frames * (size_t)info.channels * sizeof(float));
        if (sf_readf_float(in, interleaved, frames) != frames)
        {
            fprintf(stderr, "qb_lv2host: %s ends early\n", inPath);
            return 4;
        }
        sf_close(in);
        input = (float**)calloc((size_t)info.channels, sizeof(float*));
        for (int c = 0; c < info.channels; ++c)
        {
            input[c] = (float*)zalloc((size_t)frames * sizeof(float));
            for (long f = 0; f < frames; ++f) input[c][f] = interleaved[f * info.channels + c];
        }
        free(interleaved);
    }
    if (!rateGiven) rate = inPath != NULL ? (float)info.samplerate : 48000.0f;

    h.map = (LV2_URID_Map){NULL, mapUri};
    h.unmap = (LV2_URID_Unmap){NULL, unmapUri};
    h.atomSequence = mapUri(NULL, LV2_ATOM__Sequence);
    h.atomChunk = mapUri(NULL, LV2_ATOM__Chunk);
    h.atomFloat = mapUri(NULL, LV2_ATOM__Float);
    h.atomInt = mapUri(NULL, LV2_ATOM__Int);
    lv2_atom_forge_init(&h.forge, &h.map);
    h.minBlock = 1;
    h.maxBlock = maxBlock;
    h.nominalBlock = maxBlock;
    h.mapFeature = (LV2_Feature){LV2_URID__map, &h.map};
    h.unmapFeature = (LV2_Feature){LV2_URID__unmap, &h.unmap};
    h.optionsFeature = (LV2_Feature){LV2_OPTIONS__options, h.options};
    h.boundedFeature = (LV2_Feature){LV2_BUF_SIZE__boundedBlockLength, NULL};
    h.features[0] = &h.mapFeature;
    h.features[1] = &h.unmapFeature;
    h.features[2] = &h.optionsFeature;
    h.features[3] = &h.boundedFeature;
    h.features[4] = NULL;

    const int capacity = block > maxBlock ? block : maxBlock;
    if (!instantiate(&h, rate, capacity)) return 5;
    for (int i = 0; i < portSetCount; ++i)
    {
        LilvNode* symbol = lilv_new_string(h.world, portSets[i].symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(h.plugin, symbol);
        lilv_node_free(symbol);
        if (port == NULL)
        {
            fprintf(stderr, "qb_lv2host: the plugin has no port \"%s\"\n", portSets[i].symbol);
            return 2;
        }
        h.controls[lilv_port_get_index(h.plugin, port)] = portSets[i].value;
    }
    lilv_instance_activate(h.instance);

    if (loadState != NULL)
    {
        char* text = readText(loadState);
        LilvState* state = text != NULL ? lilv_state_new_from_string(h.world, &h.map, text) : NULL;
        free(text);
        if (state == NULL)
        {
            fprintf(stderr, "qb_lv2host: %s holds no LV2 state\n", loadState);
            return 6;
        }
        lilv_state_restore(state, h.instance, setPortValue, &h, 0, h.features);
        lilv_state_free(state);
    }

    float* output[MAX_AUDIO] = {NULL};
    for (int c = 0; c < h.outCount; ++c) output[c] = (float*)zalloc((size_t)(frames > 0 ? frames : 1) * sizeof(float));

    if (useAudioThread && startAudioThread() != 0)
    {
        fprintf(stderr, "qb_lv2host: no system call filter on this system (seccomp, SIGSYS)\n");
        return 9;
    }

    long nonfiniteIn = 0, nonfiniteOut = 0;
    double peakOut = 0.0;
    int latencyShown = 0;
    for (long pos = 0, count = 0; pos < frames || (frames == 0 && pos == 0); ++count)
    {
        const long length = varyBlocks ? 1 + (count * 7919) % block : block;
        const uint32_t n = (uint32_t)(frames - pos < length ? frames - pos : length);
        for (int c = 0; c < h.inCount; ++c)
        {
            const int source = info.channels > 0 ? (c < info.channels ? c : info.channels - 1) : -1;
            for (uint32_t i = 0; i < n; ++i)
            {
                const float x = source >= 0 ? input[source][pos + i] : 0.0f;
                if (!isfinite(x)) ++nonfiniteIn;
                h.audioIn[c][i] = x;
            }
        }
        if (zeroBlocks) run(&h, 0);
        run(&h, n);
        for (int c = 0; c < h.outCount; ++c)
            for (uint32_t i = 0; i < n; ++i)
            {
                const float y = h.audioOut[c][i];
                if (!isfinite(y))
                    ++nonfiniteOut;
                else if (fabs(y) > peakOut)
                    peakOut = fabs(y);
                output[c][pos + i] = y;
            }
        if (printOutputs)
        {
            printf("outputs %ld", count);
            for (uint32_t i = 0; i < h.portCount; ++i)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index(h.plugin, i);
                if (h.isControlOutput[i] && (int)i != h.latencyPort)
                    printf(" %s=%.9g", lilv_node_as_string(lilv_port_get_symbol(h.plugin, port)), h.controls[i]);
            }
            printf("\n");
        }
        if (!latencyShown && h.latencyPort >= 0)
        {
            printf("latency %d\n", (int)lrintf(h.controls[h.latencyPort]));
            latencyShown = 1;
        }
        if (frames == 0) break;
        pos += n;
    }

    {
        LilvNode* control = lilv_new_uri(h.world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(h.world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < h.portCount; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(h.plugin, i);
            if (lilv_port_is_a(h.plugin, port, control) && lilv_port_is_a(h.plugin, port, input))
                printf("control %s %.9g\n", lilv_node_as_string(lilv_port_get_symbol(h.plugin, port)), h.controls[i]);
        }
        lilv_node_free(control);
        lilv_node_free(input);
    }
    if (useAudioThread) stopAudioThread();
    printf("summary frames=%ld nonfinite_in=%ld nonfinite_out=%ld peak_out=%.9g run_allocs=%ld run_locks=%ld", frames,
           nonfiniteIn, nonfiniteOut, peakOut, runAllocs, runLocks);
    if (useAudioThread)
    {
        printf(" run_syscalls=%ld", runSyscalls);
        if (runSyscalls > 0)
            fprintf(stderr, "qb_lv2host: run() made %ld system calls, the first number %ld\n", runSyscalls,
                    firstSyscall);
    }
    printf("\n");

    int status = 0;
    if (saveState != NULL)
    {
        portHost = &h;
        LilvState* state =
            lilv_state_new_from_instance(h.plugin, h.instance, &h.map, NULL, NULL, NULL, NULL, portValueFor, NULL,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, h.features);
        char* text =
            state != NULL ? lilv_state_to_string(h.world, &h.map, &h.unmap, state, "urn:qb:state", NULL) : NULL;
        FILE* f = text != NULL ? fopen(saveState, "wb") : NULL;
        if (f == NULL || fputs(text, f) < 0 || fclose(f) != 0)
        {
            fprintf(stderr, "qb_lv2host: cannot save the state to %s\n", saveState);
            status = 7;
        }
        lilv_free(text);
        lilv_state_free(state);
    }

    lilv_instance_deactivate(h.instance);
    lilv_instance_free(h.instance);

    if (outPath != NULL && frames > 0 && status == 0)
    {
        SF_INFO outInfo;
        memset(&outInfo, 0, sizeof outInfo);
        outInfo.samplerate = (int)rate;
        outInfo.channels = h.outCount;
        outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open(outPath, SFM_WRITE, &outInfo);
        float* interleaved = (float*)zalloc((size_t)frames * (size_t)h.outCount * sizeof(float));
        for (long f = 0; f < frames; ++f)
            for (int c = 0; c < h.outCount; ++c) interleaved[f * h.outCount + c] = output[c][f];
        if (out == NULL || sf_writef_float(out, interleaved, frames) != frames)
        {
            fprintf(stderr, "qb_lv2host: cannot write %s\n", outPath);
            status = 8;
        }
        if (out != NULL) sf_close(out);
        free(interleaved);
    }

    lilv_node_free(uri);
    lilv_world_free(h.world);
    return status;
}
