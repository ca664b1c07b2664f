/*
 * Wraps an OpenSSL certificate in a reference-counted handle and reads a display name from its
 * subject.
 */
#include "Platform/Foundation/URLLoading/ServerTrust.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

namespace platform {

Certificate::Certificate(X509* certificate) : certificate_(certificate, &X509_free) {
    // The shared pointer frees one reference when its last copy goes, so one is added here and the
    // caller keeps its own.
    X509_up_ref(certificate);
}

std::optional<std::string> Certificate::subjectSummary() const {
    const X509_NAME* subject = X509_get_subject_name(certificate_.get());
    if (!subject || X509_NAME_entry_count(subject) == 0) {
        return std::nullopt;
    }
    auto text = [](const X509_NAME_ENTRY* entry) -> std::optional<std::string> {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (length < 0) {
            return std::nullopt;
        }
        std::string value(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        return value;
    };
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        // Searching after index -1 starts at the first entry. The first kind found decides: if its
        // text does not convert, the result is none.
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index >= 0) {
            return text(X509_NAME_get_entry(subject, index));
        }
    }
    return text(X509_NAME_get_entry(subject, 0));
}

} // namespace platform
