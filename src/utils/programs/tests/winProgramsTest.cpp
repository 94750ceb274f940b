// The Windows product registry over the Windows API stand-in.
#include "utils/programs/winPrograms.h"
#include "utils/platform/windowsApi.h"

#include <gtest/gtest.h>

using windowsApi::StandInWindowsApi;

namespace {

// Product codes in the braced form, 38 characters, so each fits UID_BUFFER_SIZE with its
// terminator. The tests place them in api.products and look them up through winPrograms.
const QString kCoreCode = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kWorkerCode = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

// api is declared before guard, so api is constructed first and destroyed last. The tests fill
// api.products, and they read api.infoCalls to see which calls the winPrograms functions made.
class WinProgramsTest : public ::testing::Test {
protected:
    StandInWindowsApi api;
    windowsApi::ScopedWindowsApi guard{api};
};

TEST_F(WinProgramsTest, ConstantsAndPropertyOrder)
{
    // 39 is 38 characters of a braced product code plus one for the terminator.
    EXPECT_EQ(winPrograms::UID_BUFFER_SIZE, 39);
    EXPECT_EQ(winPrograms::PROPERTY_BUFFER_SIZE, 256);
    EXPECT_EQ(winPrograms::ERROR_SUCCESS, 0u);
    EXPECT_EQ(winPrograms::ERROR_MORE_DATA, 234u);
    EXPECT_EQ(winPrograms::ERROR_NO_MORE_ITEMS, 259u);
    EXPECT_EQ(winPrograms::ERROR_UNKNOWN_PRODUCT, 1605u);
    QStringList names;
    for (const char *name : winPrograms::PRODUCT_PROPERTIES)
        names.append(QLatin1String(name));
    // The order is checked as well as the names. populate_product reads the properties in this
    // order, and PopulateReadsAllPropertiesInOrder expects the calls in this order.
    EXPECT_EQ(names,
              (QStringList{"Language", "ProductName", "PackageCode", "Transforms", "AssignmentType",
                           "PackageName", "InstalledProductName", "VersionString", "RegCompany",
                           "RegOwner", "ProductID", "ProductIcon", "InstallLocation",
                           "InstallSource", "InstallDate", "Publisher", "LocalPackage", "HelpLink",
                           "HelpTelephone", "URLInfoAbout", "URLUpdateInfo"}));
}

// Value lengths around the buffer sizes, and the buffer sizes that must be asked for.
struct BufferCase {
    // The name given to the test instance.
    const char *label;
    // Characters in the property value, all 'x'.
    int length;
    // The bufferChars of each call that is expected, in the order the calls are made.
    QList<int> buffers;
};

class PropertyBufferTest : public WinProgramsTest, public ::testing::WithParamInterface<BufferCase> {
};

// A value fits only when the buffer also has room for the terminator. So 255 characters fit in
// 256, while 256 characters get "more data" and need 512.
TEST_P(PropertyBufferTest, DoublesTheBufferUntilTheValueFits)
{
    const QString value(GetParam().length, QLatin1Char('x'));
    // The only product holds only this property, so each recorded call is for this product and
    // this property.
    api.products = {{kCoreCode, {{QStringLiteral("InstallLocation"), value}}}};
    EXPECT_EQ(winPrograms::get_property_for_product(kCoreCode, QStringLiteral("InstallLocation")),
              std::optional<QString>(value));
    QList<int> asked;
    // Every call is checked, including the ones that failed with "more data", because the list of
    // buffers is what the case tests.
    for (const StandInWindowsApi::InfoCall &call : qAsConst(api.infoCalls)) {
        EXPECT_EQ(call.productCode, kCoreCode);
        EXPECT_EQ(call.property, QStringLiteral("InstallLocation"));
        asked.append(call.bufferChars);
    }
    EXPECT_EQ(asked, GetParam().buffers);
}

// Example for "long": 1500 characters do not fit in 256, 512 or 1024, so there are four calls,
// ending at 2048. The lambda names each instance after its label.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PropertyBufferTest,
    ::testing::Values(BufferCase{"empty", 0, {256}}, BufferCase{"fits", 255, {256}},
                      BufferCase{"oneOver", 256, {256, 512}}, BufferCase{"threeHundred", 300, {256, 512}},
                      BufferCase{"long", 1500, {256, 512, 1024, 2048}}),
    [](const auto &info) { return std::string(info.param.label); });

// Two lookups fail in different ways: a property the known product lacks, and a product that is
// not there at all. Both give nullopt, not an empty string.
TEST_F(WinProgramsTest, UnreadablePropertiesAreNothing)
{
    api.products = {{kCoreCode, {{QStringLiteral("ProductName"), QStringLiteral("Vexa Core")}}}};
    EXPECT_EQ(winPrograms::get_property_for_product(kCoreCode, QStringLiteral("HelpLink")), std::nullopt);
    EXPECT_EQ(winPrograms::get_property_for_product(kWorkerCode, QStringLiteral("ProductName")),
              std::nullopt);
    // A smaller first buffer is honoured and doubled from there.
    EXPECT_EQ(winPrograms::get_property_for_product(kCoreCode, QStringLiteral("ProductName"), 4),
              std::optional<QString>(QStringLiteral("Vexa Core")));
    // "Vexa Core" has 9 characters and needs 10 with the terminator. The 4 and 8 buffers are too
    // small, so the third call uses 16.
    EXPECT_EQ(api.infoCalls.last().bufferChars, 16);
}

// Only three properties are set. The others must come back as nullopt, and property() must return
// the same value as the field it names.
TEST_F(WinProgramsTest, PopulateReadsAllPropertiesInOrder)
{
    api.products = {{kWorkerCode,
                     {{QStringLiteral("PackageName"), QStringLiteral("vexa-worker-7.5-1.msi")},
                      {QStringLiteral("VersionString"), QStringLiteral("7.5.1")},
                      {QStringLiteral("URLUpdateInfo"), QStringLiteral("https://example.invalid/u")}}}};
    const winPrograms::Product product = winPrograms::populate_product(kWorkerCode);
    EXPECT_EQ(product.PackageName, std::optional<QString>(QStringLiteral("vexa-worker-7.5-1.msi")));
    EXPECT_EQ(product.VersionString, std::optional<QString>(QStringLiteral("7.5.1")));
    EXPECT_EQ(product.URLUpdateInfo, std::optional<QString>(QStringLiteral("https://example.invalid/u")));
    EXPECT_EQ(product.ProductName, std::nullopt);
    EXPECT_EQ(product.property(QStringLiteral("VersionString")), product.VersionString);
    EXPECT_EQ(product.property(QStringLiteral("NoSuchProperty")), std::nullopt);

    // There is one call per property, so 21. No call is repeated, because each set value fits in
    // the first 256-character buffer.
    ASSERT_EQ(api.infoCalls.size(), 21);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(api.infoCalls.at(i).property, QLatin1String(winPrograms::PRODUCT_PROPERTIES[size_t(i)]));
}

// Enumeration follows the insertion order of api.products, so the worker comes before the core.
TEST_F(WinProgramsTest, EnumerationKeepsOrderAndEndsAtTheFirstFailure)
{
    api.products = {{kWorkerCode, {{QStringLiteral("ProductName"), QStringLiteral("Worker")}}},
                    {kCoreCode, {{QStringLiteral("ProductName"), QStringLiteral("Core")}}}};
    EXPECT_EQ(winPrograms::get_installed_products_uids(), (QStringList{kWorkerCode, kCoreCode}));
    const QList<winPrograms::Product> products = winPrograms::get_installed_products();
    ASSERT_EQ(products.size(), 2);
    EXPECT_EQ(products.at(0).ProductName, std::optional<QString>(QStringLiteral("Worker")));
    EXPECT_EQ(products.at(1).ProductName, std::optional<QString>(QStringLiteral("Core")));

    // A code too long for the 39-character buffer answers "more data": the enumeration ends there.
    api.products.insert(1, {QStringLiteral("{") + QString(40, QLatin1Char('9')) + QStringLiteral("}"), {}});
    // The 42-character code at index 1 answers "more data". The loop stops there, so kCoreCode at
    // index 2 is dropped too.
    EXPECT_EQ(winPrograms::get_installed_products_uids(), QStringList{kWorkerCode});

    api.products.clear();
    // With no products, index 0 already fails, so both lists come back empty.
    EXPECT_TRUE(winPrograms::get_installed_products_uids().isEmpty());
    EXPECT_TRUE(winPrograms::get_installed_products().isEmpty());
}

// Only "unknown product" counts as not installed. A result that is too long or a missing property
// still means the product exists.
TEST_F(WinProgramsTest, OnlyAnUnknownProductIsNotInstalled)
{
    api.products = {{kCoreCode, {{QStringLiteral("VersionString"), QString(400, QLatin1Char('1'))}}},
                    {kWorkerCode, {}}};
    // 400 characters do not fit 256, and is_product_installed_uid does not retry. The "more data"
    // answer is enough.
    EXPECT_TRUE(winPrograms::is_product_installed_uid(kCoreCode));    // value too long: still installed
    EXPECT_TRUE(winPrograms::is_product_installed_uid(kWorkerCode));  // no such property
    // An all-zero code that is not in api.products gets the unknown-product result.
    EXPECT_FALSE(winPrograms::is_product_installed_uid(
        QStringLiteral("{00000000-0000-0000-0000-000000000000}")));
    ASSERT_FALSE(api.infoCalls.isEmpty());
    EXPECT_EQ(api.infoCalls.first().property, QStringLiteral("VersionString"));
    // The probe asks once, with the default 256-character buffer, and never doubles it.
    EXPECT_EQ(api.infoCalls.first().bufferChars, 256);
}

}  // namespace
