// Adds the certificates of a PEM file to the machine's root store, as an administrator adds an
// authority a site's users must trust: how the Windows programs under Wine come to trust the test
// CA of the TLS tests. The programs themselves are not told anything.
//   trust_root FILE.pem   (a path of this machine's, or of the host's as Wine's Z: drive shows it)
#include <windows.h>
// clang-format off
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_root FILE.pem\n");
        return 2;
    }
    std::string path = argv[1];
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (root == nullptr) {
        std::fprintf(stderr, "trust_root: the root store cannot be opened (%lu)\n", GetLastError());
        return 1;
    }
    int added = 0;
    static const char kEnd[] = "-----END CERTIFICATE-----";
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at)) {
        const size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = pem.substr(at, end + sizeof kEnd - 1 - at);
        at = end;
        DWORD size = 0;
        CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                             nullptr, &size, nullptr, nullptr);
        std::vector<BYTE> der(size);
        if (size > 0 &&
            CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                 der.data(), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            ++added;
    }
    CertCloseStore(root, 0);
    if (added == 0) {
        std::fprintf(stderr, "trust_root: no certificate of %s was added\n", path.c_str());
        return 1;
    }
    std::printf("trust_root: %d certificate(s) of %s added to the root store\n", added, path.c_str());
    return 0;
}
