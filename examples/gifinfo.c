/* gifinfo.c - a minimal host for the PXL GIF handler.
 *
 * Loads the handler module at run time, checks that it is the GIF handler,
 * loads the first image of a file into a bitmap and prints its size and
 * depth.
 *
 *   gifinfo FILE.gif [MODULE]
 *
 * MODULE defaults to the installed handler (PXLGIF_HANDLER_MODULE, set by the
 * build). Exit status: 0 ok, 1 failure, 2 usage. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <pxlhost.h>

#ifndef PXLGIF_HANDLER_MODULE
#define PXLGIF_HANDLER_MODULE "libpxlgif.so"
#endif

static int fail(const char* what, APIRET rc)
{
    fprintf(stderr, "gifinfo: %s: %s (%s)\n", what, PxlResultMessage(rc), PxlResultName(rc));
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: gifinfo FILE.gif [MODULE]\n");
        return 2;
    }
    const char* pszFile = argv[1];
    const char* pszModule = argc > 2 ? argv[2] : PXLGIF_HANDLER_MODULE;

    /* The module uses the same libpxlhost as this program, so the streams and
     * bitmaps made here are the ones it sees. */
    void* pvModule = dlopen(pszModule, RTLD_NOW | RTLD_LOCAL);
    if (!pvModule) {
        fprintf(stderr, "gifinfo: %s\n", dlerror());
        return 1;
    }
    PFN_IFHQUERYHANDLERINFO pfnQueryHandlerInfo =
        (PFN_IFHQUERYHANDLERINFO)dlsym(pvModule, "IfhQueryHandlerInfo");
    PFN_IFHQUERYIMAGEINFO pfnQueryImageInfo =
        (PFN_IFHQUERYIMAGEINFO)dlsym(pvModule, "IfhQueryImageInfo");
    PFN_IFHLOADIMAGE pfnLoadImage = (PFN_IFHLOADIMAGE)dlsym(pvModule, "IfhLoadImage");
    if (!pfnQueryHandlerInfo || !pfnQueryImageInfo || !pfnLoadImage) {
        fprintf(stderr, "gifinfo: %s: not an image handler module\n", pszModule);
        dlclose(pvModule);
        return 1;
    }

    /* Is it the GIF handler? One handler, recognising files by "GIF8". */
    USHORT cHandlers = 0;
    PXLHANDLERINFO hi;
    memset(&hi, 0, sizeof hi);
    if (pfnQueryHandlerInfo(&cHandlers, &hi) != 0 || cHandlers != 1 || hi.cbSignature != 4 ||
        memcmp(hi.abSignature, "GIF8", 4) != 0) {
        fprintf(stderr, "gifinfo: %s: not the GIF handler\n", pszModule);
        dlclose(pvModule);
        return 1;
    }
    /* The strings come from the module: make sure they end inside the record. */
    hi.szHandlerName[sizeof hi.szHandlerName - 1] = 0;
    hi.szFlavors[sizeof hi.szFlavors - 1] = 0;
    hi.szExtensions[sizeof hi.szExtensions - 1] = 0;
    printf("handler:  %s (%s), extension %s\n", hi.szHandlerName, hi.szFlavors, hi.szExtensions);

    int status = 1;
    HGSTREAM hgs = NULLHANDLE;
    HBITMAP hbm = NULLHANDLE;
    APIRET rc = PxlOpenFileStream(pszFile, PXL_STREAM_READ, &hgs);
    if (rc != 0) {
        fail(pszFile, rc);
        goto done;
    }

    /* Recognise the file; the query leaves the stream where it was. */
    IMAGEINFO ii;
    memset(&ii, 0, sizeof ii);
    rc = pfnQueryImageInfo(hgs, 1, &ii);
    if (rc != 0) {
        fail(pszFile, rc);
        goto done;
    }
    printf("flavor:   GIF %s\n", ii.usFlavor == IFH_FLAVOR_GIF87A ? "87a" : "89a");

    /* Load image 1 (any flavor) into a new bitmap. flLoad 0: no
     * presentation space is kept. */
    USHORT usFlavor = 0;
    USHORT usSubImage = 1;
    LOADIMAGEREQ lir;
    memset(&lir, 0, sizeof lir);
    lir.hgs = hgs;
    lir.pusFlavor = &usFlavor;
    lir.pusSubImage = &usSubImage;
    lir.phbm = &hbm;
    rc = pfnLoadImage(&lir);
    if (rc != 0) {
        fail(pszFile, rc);
        goto done;
    }

    PXLBITMAPDESC desc;
    rc = PxlQueryBitmap(hbm, &desc);
    if (rc != 0) {
        fail("bitmap", rc);
        goto done;
    }
    /* cBitCount is the depth the bitmap is stored in: 1, 4 or 8. */
    printf("image 1:  %lu x %lu, %u bits per pel\n", (unsigned long)desc.cx,
           (unsigned long)desc.cy, (unsigned)desc.cBitCount);
    status = 0;

done:
    /* The bitmap is ours once the load has stored its handle, even when the
     * load then failed. */
    if (hbm != NULLHANDLE)
        PxlDeleteBitmap(hbm);
    if (hgs != NULLHANDLE)
        PxlCloseStream(hgs);
    dlclose(pvModule);
    return status;
}
