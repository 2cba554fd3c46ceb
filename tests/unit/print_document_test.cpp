// Documents written with cairo: PostScript for printers that want it, JPEG data kept
// as DCT data, an aborted document leaving no file, a path that cannot be written.
#include "platform/print_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/raster/shapes.h"

namespace {

// A file that cannot be opened gives an empty string, which is why the fixture is checked before
// use.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string scratch(const char* name) { return ::testing::TempDir() + name; }

TEST(PrintDocumentTest, PostScriptCarriesTheJpegAsDctData) {
    std::string jpeg = slurp(std::string(LUMORA_FIXTURES) + "/images/base.jpg");
    ASSERT_FALSE(jpeg.empty());
    plat::Surface* page = plat::surface_create(100, 50, 32, nullptr, 0);
    plat::surface_fill_rect(page, {0, 0, 100, 50}, 0xFFFFFF);
    plat::surface_fill_rect(page, {10, 10, 20, 20}, 0xFF0000);
    std::string path = scratch("page.ps");
    plat::PrintDocument* doc = plat::print_document_open(path.c_str(), plat::PrintFormat::postscript);
    ASSERT_NE(doc, nullptr);
    // pic only points into the bytes of jpeg, so the string has to outlive the writing of the
    // page.
    plat::PrintJpeg pic{reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<uint32_t>(jpeg.size()), 8, 8,
                        40, 10, 60, 30};
    EXPECT_TRUE(plat::print_document_page(doc, {72, 36, 72, 72, 0, 0}, page, &pic, 1));
    EXPECT_TRUE(plat::print_document_close(doc, false));
    std::string ps = slurp(path);
    EXPECT_EQ(ps.rfind("%!PS-Adobe", 0), 0u);
    // The filter name shows that the picture went in as JPEG data and not as decoded pixels.
    EXPECT_NE(ps.find("/DCTDecode filter"), std::string::npos);
    plat::surface_destroy(page);
}

TEST(PrintDocumentTest, AbortLeavesNoFileAndAnUnwritablePathNoDocument) {
    std::string path = scratch("aborted.pdf");
    plat::PrintDocument* doc = plat::print_document_open(path.c_str(), plat::PrintFormat::pdf);
    ASSERT_NE(doc, nullptr);
    // A page with no surface and no pictures is accepted, so the false below comes from the abort
    // and not from a failed page.
    EXPECT_TRUE(plat::print_document_page(doc, {595, 842, 300, 300, 0, 0}, nullptr, nullptr, 0));
    EXPECT_FALSE(plat::print_document_close(doc, true));
    EXPECT_FALSE(std::ifstream(path).good());
    // A missing folder is reported when the document is opened, before any page is drawn.
    EXPECT_EQ(plat::print_document_open("/nonexistent-folder/x.pdf", plat::PrintFormat::pdf), nullptr);
}

}  // namespace
