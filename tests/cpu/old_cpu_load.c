/* Loads the plug-in libraries on whatever processor it runs on and reports whether they offered a
 * plug-in. Compiled for the baseline instruction set, so that it runs on an old processor model under
 * qemu-x86_64, where the libraries must refuse cleanly instead of faulting.
 * Usage: old_cpu_load <veltrane.so> [<veltrane_lv2.so>] -> prints "vst offered|refused" and
 * "lv2 offered|refused"; exit 0 unless a library cannot be opened at all. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

/* The host callback: answers the version question, nothing else. */
static intptr_t host(void* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    (void)effect, (void)index, (void)value, (void)ptr, (void)opt;
    return opcode == 1 ? 2400 : 0; /* audioMasterVersion */
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* vst = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!vst) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    typedef void* (*VstMain)(intptr_t (*)(void*, int32_t, int32_t, intptr_t, void*, float));
    VstMain vstMain = (VstMain)dlsym(vst, "VSTPluginMain");
    void* effect = vstMain ? vstMain(host) : NULL;
    printf("vst %s\n", effect ? "offered" : "refused");
    /* A plug-in that was offered is left open: closing it needs its dispatcher, which this test does
     * not model; the process ends right after. */
    if (argc > 2) {
        void* lv2 = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (!lv2) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        typedef const void* (*Lv2Descriptor)(uint32_t);
        Lv2Descriptor descriptor = (Lv2Descriptor)dlsym(lv2, "lv2_descriptor");
        printf("lv2 %s\n", descriptor && descriptor(0) ? "offered" : "refused");
    }
    return 0;
}
