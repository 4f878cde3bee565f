#include "docs/pdf_text_mupdf.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

int kavri_pdf_open(fz_context* ctx, const unsigned char* bytes, size_t length, fz_document** document) {
    fz_stream* stream = NULL;
    pdf_document* pdf = NULL;
    volatile int code = KAVRI_PDF_OK;
    fz_var(stream);
    fz_var(pdf);
    *document = NULL;
    fz_try(ctx) {
        stream = fz_open_memory(ctx, bytes, length);
        pdf = pdf_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) { code = KAVRI_PDF_UNREADABLE; }
    if (code != KAVRI_PDF_OK) return code;
    /* MuPDF has already tried the empty password; a document that still
       needs one cannot be read without the user. */
    if (pdf_needs_password(ctx, pdf)) {
        fz_drop_document(ctx, &pdf->super);
        return KAVRI_PDF_ENCRYPTED;
    }
    *document = &pdf->super;
    return KAVRI_PDF_OK;
}

int kavri_pdf_count_pages(fz_context* ctx, fz_document* document, int* count) {
    volatile int code = KAVRI_PDF_OK;
    *count = 0;
    fz_try(ctx) { *count = fz_count_pages(ctx, document); }
    fz_catch(ctx) { code = KAVRI_PDF_UNREADABLE; }
    return code;
}

/* The watchdog thread sets the cookie's abort flag while a page is read
   here; it is read as the atomic it is written as. */
static int aborted(fz_cookie* cookie) { return cookie && __atomic_load_n(&cookie->abort, __ATOMIC_RELAXED); }

int kavri_pdf_page_text(fz_context* ctx, fz_document* document, int number, void* cookie_pointer,
                        kavri_pdf_sink sink, void* user) {
    fz_cookie* cookie = (fz_cookie*)cookie_pointer;
    fz_page* page = NULL;
    fz_stext_page* text = NULL;
    fz_device* device = NULL;
    fz_buffer* buffer = NULL;
    volatile int code = KAVRI_PDF_OK;
    fz_var(page);
    fz_var(text);
    fz_var(device);
    fz_var(buffer);
    fz_try(ctx) {
        fz_stext_options options = {0};
        page = fz_load_page(ctx, document, number);
        text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        device = fz_new_stext_device(ctx, text, &options);
        fz_run_page(ctx, page, device, fz_identity, cookie);
        fz_close_device(ctx, device);
        if (!aborted(cookie)) buffer = fz_new_buffer_from_stext_page(ctx, text);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, device);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) { code = KAVRI_PDF_UNREADABLE; }
    /* An abort from the watchdog may surface as an error or as a quiet
       early return; either way the page did not finish in time. */
    if (aborted(cookie)) code = KAVRI_PDF_ABORTED;
    if (code == KAVRI_PDF_OK && buffer) {
        unsigned char* data = NULL;
        size_t length = fz_buffer_storage(ctx, buffer, &data);
        if (sink(user, (const char*)data, length) != 0) code = KAVRI_PDF_UNREADABLE;
    }
    fz_drop_buffer(ctx, buffer);
    return code;
}

void kavri_pdf_close(fz_context* ctx, fz_document* document) { fz_drop_document(ctx, document); }
