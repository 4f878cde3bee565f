#include "document_fixtures.hpp"

#include <fstream>

#include "fixtures.hpp"
#include "pdf_fixtures.hpp"

namespace kavri::testing {

namespace {

const std::string rel_types = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string ns_decls =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + rel_types + type + "\" Target=\"" + target + "\"/>";
}

std::string relationships(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           inner + "</Relationships>";
}

}  // namespace

std::string make_docx(const std::vector<std::string>& paragraphs) {
    std::string body;
    for (const std::string& p : paragraphs) body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
    return make_zip({{"word/document.xml",
                      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                      "<w:body>" + body + "</w:body></w:document>"}});
}

std::string make_text_xlsx(const std::string& sheet, const std::vector<std::vector<std::string>>& rows) {
    std::string data;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        data += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (const std::string& cell : rows[r]) data += "<c t=\"inlineStr\"><is><t>" + cell + "</t></is></c>";
        data += "</row>";
    }
    WorkbookParts book;
    book.sheets = {{sheet, data}};
    return make_xlsx(book);
}

std::string make_pptx(const std::vector<std::string>& slide_texts) {
    std::vector<ZipEntry> entries;
    entries.push_back({"_rels/.rels", relationships(relationship("rId1", "officeDocument", "ppt/presentation.xml"))});
    std::string ids, rels;
    for (std::size_t i = 0; i < slide_texts.size(); ++i) {
        std::string n = std::to_string(i + 1);
        ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rIdS" + n + "\"/>";
        rels += relationship("rIdS" + n, "slide", "slides/slide" + n + ".xml");
        entries.push_back({"ppt/slides/slide" + n + ".xml",
                           "<p:sld" + ns_decls + "><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/><a:p><a:r><a:t>" +
                               slide_texts[i] + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"});
    }
    entries.push_back({"ppt/presentation.xml", "<p:presentation" + ns_decls + "><p:sldIdLst>" + ids +
                                                   "</p:sldIdLst></p:presentation>"});
    entries.push_back({"ppt/_rels/presentation.xml.rels", relationships(rels)});
    return make_zip(entries);
}

namespace {

void put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace

void write_sample_tree(const std::filesystem::path& root, const std::filesystem::path& outside) {
    put(root / "Reports/budget-2024.docx", make_docx({"Quarterly budget review", "Every invoice was paid on time."}));
    put(root / "Reports/ledger.xlsx", make_text_xlsx("Ledger", {{"Invoice", "Amount"}, {"Acme", "120"}}));
    put(root / "Slides/kickoff.pptx", make_pptx({"Kickoff", "Invoice workflow and invoice approval"}));
    put(root / "Papers/scan.pdf", make_text_pdf({"Invoice 7781 from Acme Corporation"}));
    put(root / "data/table.csv", "name,amount\ninvoice,12\nreceipt,3\n");
    put(root / "notes/todo.md", "# To do\n\nSend the invoice to Orla.\n");
    put(root / "notes/plain.md", "# Garden\n\nNothing about money here.\n");
    // A legacy Word file: its text is never read, its name may still match.
    put(root / "legacy/invoice-1998.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'));
    put(root / ".git/invoice.md", "invoice inside version control\n");
    put(root / "node_modules/pkg/invoice.md", "invoice inside a package\n");
    put(root / ".config/invoice.md", "invoice inside a hidden folder\n");
    put(root / "Library/Caches/invoice.md", "invoice inside Library\n");
    put(root / "Reports/~$budget-2024.docx", make_docx({"invoice lock"}));
    put(root / "model/vocab.txt", "invoice\n");
    put(root / "model/tokenizer.json", "{}");
    put(outside / "secret.md", "invoice kept outside the root\n");
    std::filesystem::create_symlink(outside / "secret.md", root / "notes/secret.md");
    std::filesystem::create_directory_symlink(outside, root / "elsewhere");
}

}  // namespace kavri::testing
