// Linked with one engine layer taken whole and the layers below it: every call the layer
// makes must be answered there, so a call into a higher layer fails this link.
int main() { return 0; }
