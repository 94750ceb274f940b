// The Windows product registry: the products that Windows Installer has installed and their
// properties, read through MsiEnumProductsW / MsiGetProductInfoW (the Windows API layer, so this
// runs against the stand-in on every OS).
#pragma once

#include "utils/platform/windowsApi.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// windows.h defines the ERROR_* names as macros; keep ours usable wherever this header goes.
#pragma push_macro("ERROR_SUCCESS")
#pragma push_macro("ERROR_MORE_DATA")
#pragma push_macro("ERROR_NO_MORE_ITEMS")
#pragma push_macro("ERROR_UNKNOWN_PRODUCT")
#undef ERROR_SUCCESS
#undef ERROR_MORE_DATA
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_UNKNOWN_PRODUCT

namespace winPrograms {

// Characters of the buffer for one product code: 38 in braces plus the terminator.
constexpr int UID_BUFFER_SIZE = windowsApi::kProductCodeBufferChars;
// Characters of the first buffer for one property value; doubled while too small.
constexpr int PROPERTY_BUFFER_SIZE = 256;

// Windows Installer results under their Windows names; the Windows API layer holds the values.
constexpr unsigned ERROR_SUCCESS = windowsApi::kErrorSuccess;
constexpr unsigned ERROR_MORE_DATA = windowsApi::kErrorMoreData;
constexpr unsigned ERROR_NO_MORE_ITEMS = windowsApi::kErrorNoMoreItems;
constexpr unsigned ERROR_UNKNOWN_PRODUCT = windowsApi::kErrorUnknownProduct;

// The product properties read for every product, in this order.
extern const std::array<const char *, 21> PRODUCT_PROPERTIES;

// One installed product: a field per property (named as the property, in the same order), each
// the property's text or nothing when it cannot be read. A value record: built once, never changed.
struct Product {
    std::optional<QString> Language;
    std::optional<QString> ProductName;
    std::optional<QString> PackageCode;
    std::optional<QString> Transforms;
    std::optional<QString> AssignmentType;
    std::optional<QString> PackageName;
    std::optional<QString> InstalledProductName;
    std::optional<QString> VersionString;
    std::optional<QString> RegCompany;
    std::optional<QString> RegOwner;
    std::optional<QString> ProductID;
    std::optional<QString> ProductIcon;
    std::optional<QString> InstallLocation;
    std::optional<QString> InstallSource;
    std::optional<QString> InstallDate;
    std::optional<QString> Publisher;
    std::optional<QString> LocalPackage;
    std::optional<QString> HelpLink;
    std::optional<QString> HelpTelephone;
    std::optional<QString> URLInfoAbout;
    std::optional<QString> URLUpdateInfo;

    // The field of a property by its name; nothing for a name outside PRODUCT_PROPERTIES.
    std::optional<QString> property(const QString &name) const;
};

// The property's text, or nothing. The buffer is doubled (256, 512, 1024, ...) while
// Windows Installer answers that it is too small.
std::optional<QString> get_property_for_product(const QString &productCode, const QString &property,
                                                int bufferSize = PROPERTY_BUFFER_SIZE);

// A Product with all 21 properties of the product code.
Product populate_product(const QString &productCode);

// The installed products' codes in enumeration order; the enumeration ends (never fails) at the
// first index that does not answer with success.
QStringList get_installed_products_uids();

// A Product for each code of get_installed_products_uids(), in the same order.
QList<Product> get_installed_products();

// Only a product that Windows Installer reports as unknown counts as not installed.
bool is_product_installed_uid(const QString &productCode);

}  // namespace winPrograms

#pragma pop_macro("ERROR_UNKNOWN_PRODUCT")
#pragma pop_macro("ERROR_NO_MORE_ITEMS")
#pragma pop_macro("ERROR_MORE_DATA")
#pragma pop_macro("ERROR_SUCCESS")
