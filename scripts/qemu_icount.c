/* qemu_icount: a TCG plugin for qemu-user that counts the guest instructions a program executes
 * and writes the total, as one decimal number and a newline, to the file named by out=FILE when
 * the program exits (to standard error without it). scripts/icount.py builds it against the
 * plugin header of Debian's qemu source and uses it for the instruction-count benchmark.
 *
 * Every translated block adds its instruction count inline when it runs, which keeps qemu at
 * nearly its uninstrumented speed. A block left early by a fault still counts whole; an audio
 * loop takes none. The counter is one plain integer: exact for a single-threaded guest, which is
 * what the benchmark runs (a plug-in thread running alongside could lose a few additions). */
#include <qemu-plugin.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t executed;
static char out_path[4096];

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                             qemu_plugin_tb_n_insns(tb));
}

static void on_guest_exit(qemu_plugin_id_t id, void* data) {
    (void)id;
    (void)data;
    FILE* out = out_path[0] != '\0' ? fopen(out_path, "w") : stderr;
    if (out == NULL) {
        fprintf(stderr, "qemu_icount: cannot write '%s'\n", out_path);
        return;
    }
    fprintf(out, "%" PRIu64 "\n", executed);
    if (out != stderr) fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                           char** argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof out_path) {
            strcpy(out_path, argv[i] + 4);
        } else {
            fprintf(stderr, "qemu_icount: unknown argument '%s' (only out=FILE)\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_guest_exit, NULL);
    return 0;
}
