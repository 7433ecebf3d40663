/* A new C user's first program: read a picture through the codecs module,
 * emboss it, write it, and read the result back to see it is there.
 * Usage: c_consumer INPUT.png OUTPUT.png (ASCII names). */
#include <stdio.h>
#include <string.h>

#include <qx/codecs.h>
#include <qx/effects.h>

/* ASCII to the UTF-16 the toolkit's paths are. */
static int widen(const char* in, QX_WCHAR* out, size_t room) {
    size_t i = 0;
    for (; in[i] != 0; ++i) {
        if (i + 1 >= room || (unsigned char)in[i] >= 0x80) return 0;
        out[i] = (QX_WCHAR)in[i];
    }
    out[i] = 0;
    return 1;
}

int main(int argc, char** argv) {
    QX_WCHAR input[QX_MAX_PATH], output[QX_MAX_PATH];
    HMODULE codecs;
    QxLoadBitmapFn load;
    QxSaveBitmapFn save;
    BitmapDescriptor picture, back;
    int32_t r;

    if (argc != 3 || !widen(argv[1], input, QX_MAX_PATH) || !widen(argv[2], output, QX_MAX_PATH)) {
        fprintf(stderr, "usage: c_consumer INPUT OUTPUT\n");
        return 2;
    }
    codecs = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
    if (codecs == NULL) {
        fprintf(stderr, "no codecs module beside the core library\n");
        return 1;
    }
    load = (QxLoadBitmapFn)KrnGetProcFunction(codecs, QX_LOAD_BITMAP_NAME);
    save = (QxSaveBitmapFn)KrnGetProcFunction(codecs, QX_SAVE_BITMAP_NAME);
    if (load == NULL || save == NULL) {
        KrnFreeLibrary(codecs);
        return 1;
    }

    memset(&picture, 0, sizeof picture);
    r = load(input, &picture, QX_BITMAP_STRUCT_SIZE, 0, COLOR_ORDER_BGR, NULL, NULL);
    if (r == FX_SUCCESS) {
        r = Qx_EmbossBitmap(&picture, 0, 500);
        if (r == FX_SUCCESS) r = save(output, &picture, QX_BITMAP_STRUCT_SIZE, QX_SAVE_BY_EXTENSION, 0);
        memset(&back, 0, sizeof back);
        if (r == FX_SUCCESS) r = load(output, &back, QX_BITMAP_STRUCT_SIZE, 0, COLOR_ORDER_BGR, NULL, NULL);
        if (r == FX_SUCCESS && (back.Width != picture.Width || back.Height != picture.Height)) r = FX_ERR_NOT_FOUND;
        if (back.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&back);
        KrnFreeBitmap(&picture);
    }
    KrnFreeLibrary(codecs);
    printf("c emboss %d\n", (int)r);
    return r == FX_SUCCESS ? 0 : 1;
}
