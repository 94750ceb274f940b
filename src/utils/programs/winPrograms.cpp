/*
 * Reads Windows Installer's product registry through the Windows API layer.
 * get_installed_products_uids enumerates product codes by index. populate_product builds a Product
 * by reading all 21 properties with get_property_for_product, which retries with a doubled buffer
 * while the answer is "more data". PRODUCT_PROPERTIES and kFields are parallel arrays: each entry
 * i pairs a property name with a pointer to the Product member of the same name. Both
 * populate_product and Product::property depend on that pairing. is_product_installed_uid makes a
 * single probe and looks only at the result code.
 */
#include "utils/programs/winPrograms.h"

#include "utils/platform/windowsApi.h"

#include <limits>

namespace winPrograms {

// Its order must match kFields entry by entry. Otherwise a value lands in the wrong field.
const std::array<const char *, 21> PRODUCT_PROPERTIES = {
    "Language",      "ProductName",  "PackageCode",     "Transforms",    "AssignmentType",
    "PackageName",   "InstalledProductName", "VersionString", "RegCompany", "RegOwner",
    "ProductID",     "ProductIcon",  "InstallLocation", "InstallSource", "InstallDate",
    "Publisher",     "LocalPackage", "HelpLink",        "HelpTelephone", "URLInfoAbout",
    "URLUpdateInfo",
};

namespace {

using Field = std::optional<QString> Product::*;

// The Product field of each entry of PRODUCT_PROPERTIES, in the same order.
const std::array<Field, 21> kFields = {
    &Product::Language,      &Product::ProductName,  &Product::PackageCode,
    &Product::Transforms,    &Product::AssignmentType, &Product::PackageName,
    &Product::InstalledProductName, &Product::VersionString, &Product::RegCompany,
    &Product::RegOwner,      &Product::ProductID,    &Product::ProductIcon,
    &Product::InstallLocation, &Product::InstallSource, &Product::InstallDate,
    &Product::Publisher,     &Product::LocalPackage, &Product::HelpLink,
    &Product::HelpTelephone, &Product::URLInfoAbout, &Product::URLUpdateInfo,
};

}  // namespace

// A linear, case-sensitive match of the name against PRODUCT_PROPERTIES. The kFields entry with
// the same index is the member that is returned. For example, "VersionString" is entry 7, so the
// result is VersionString.
std::optional<QString> Product::property(const QString &name) const
{
    for (size_t i = 0; i < PRODUCT_PROPERTIES.size(); ++i) {
        if (name == QLatin1String(PRODUCT_PROPERTIES[i]))
            return this->*kFields[i];
    }
    return std::nullopt;
}

// Each attempt makes one msiGetProductInfo call. Example: a value of 300 characters with the
// default 256 gets "more data", then succeeds at 512, so there are two calls.
std::optional<QString> get_property_for_product(const QString &productCode, const QString &property,
                                                int bufferSize)
{
    windowsApi::WindowsApi &api = windowsApi::windowsApi();
    for (;;) {
        int chars = bufferSize;  // the call overwrites it with the value's length
        QString value;
        const unsigned result = api.msiGetProductInfo(productCode, property, &chars, &value);
        if (result == ERROR_SUCCESS)
            return value;
        // Any result other than "more data" ends the loop with nullopt. Doubling stops once
        // bufferSize passes half of INT_MAX, so that bufferSize *= 2 cannot overflow int.
        if (result != ERROR_MORE_DATA || bufferSize > std::numeric_limits<int>::max() / 2)
            return std::nullopt;
        bufferSize *= 2;
    }
}

// Reads the 21 properties in PRODUCT_PROPERTIES order, each stored through its member pointer. A
// property that cannot be read is left as nullopt.
Product populate_product(const QString &productCode)
{
    Product product;
    for (size_t i = 0; i < PRODUCT_PROPERTIES.size(); ++i)
        product.*kFields[i] =
            get_property_for_product(productCode, QLatin1String(PRODUCT_PROPERTIES[i]));
    return product;
}

// Indexes start at 0 and go up by one. The loop ends at the first result other than success,
// whether "no more items", "more data" or anything else, and the codes read so far are kept.
QStringList get_installed_products_uids()
{
    windowsApi::WindowsApi &api = windowsApi::windowsApi();
    QStringList codes;
    for (unsigned index = 0;; ++index) {
        QString code;  // a fresh buffer of UID_BUFFER_SIZE characters for every index
        if (api.msiEnumProducts(index, &code) != ERROR_SUCCESS)
            break;
        codes.append(code);
    }
    return codes;
}

// The codes are read once, before any product is populated. Each product then costs at least 21
// property calls.
QList<Product> get_installed_products()
{
    QList<Product> products;
    const QStringList codes = get_installed_products_uids();
    for (const QString &code : codes)
        products.append(populate_product(code));
    return products;
}

// A single call with a 256-character buffer and no retry. Success, "more data" and any other error
// all count as installed; only ERROR_UNKNOWN_PRODUCT counts as not installed.
bool is_product_installed_uid(const QString &productCode)
{
    int chars = PROPERTY_BUFFER_SIZE;
    QString value;
    const unsigned result = windowsApi::windowsApi().msiGetProductInfo(
        productCode, QStringLiteral("VersionString"), &chars, &value);
    return result != ERROR_UNKNOWN_PRODUCT;
}

}  // namespace winPrograms
