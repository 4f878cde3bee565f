/* The few MuPDF calls the PDF text reader makes, kept in C: MuPDF reports
   failures with setjmp/longjmp, which must never jump over C++ frames. */
#ifndef KAVRI_DOCS_PDF_TEXT_MUPDF_H
#define KAVRI_DOCS_PDF_TEXT_MUPDF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct fz_context;
struct fz_document;

enum {
    KAVRI_PDF_OK = 0,
    KAVRI_PDF_ENCRYPTED = 1,
    KAVRI_PDF_UNREADABLE = 2,
    KAVRI_PDF_ABORTED = 3
};

/* Receives one page's text; returns 0 to go on, anything else when it
   could not keep the bytes. Must not call MuPDF. */
typedef int (*kavri_pdf_sink)(void* user, const char* bytes, size_t length);

/* Opens a PDF from bytes that outlive the document. */
int kavri_pdf_open(struct fz_context* ctx, const unsigned char* bytes, size_t length,
                   struct fz_document** document);
int kavri_pdf_count_pages(struct fz_context* ctx, struct fz_document* document, int* count);
/* Runs page `number` through a text device under `cookie` (may be NULL). */
int kavri_pdf_page_text(struct fz_context* ctx, struct fz_document* document, int number, void* cookie,
                        kavri_pdf_sink sink, void* user);
void kavri_pdf_close(struct fz_context* ctx, struct fz_document* document);

#ifdef __cplusplus
}
#endif

#endif
