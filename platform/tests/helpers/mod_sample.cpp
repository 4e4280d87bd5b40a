// A small module for the loader tests (built as "VeskSample.dll" by modules.cmake); built
// as a program too, where it only exits.
extern "C" __attribute__((visibility("default"))) int VeskSampleAdd(int a, int b) {
    return a + b;
}
extern "C" __attribute__((visibility("default"))) const void* VeskSampleSelf() {
    return reinterpret_cast<const void*>(&VeskSampleAdd);
}

#ifndef VESK_SAMPLE_MODULE
int main() {
    return 0;
}
#endif
