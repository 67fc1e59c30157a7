/*
 * Turns a FileZilla site list into accounts. The file is read up to a size cap and parsed into a
 * DOM tree, which is then walked depth first, with the folder names passed down as a prefix for
 * each site's name. A site that cannot be used as it stands is still returned, marked with its
 * problem, while a file of the wrong kind ends in an exception. The results are copies and outlive
 * the tree.
 */
#include "storage/site_import.h"

#include <Poco/Base64Decoder.h>
#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/DOM/Text.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/XML/XMLException.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessra {

namespace {

constexpr std::streamsize kMostBytes = 16 * 1024 * 1024;

using Poco::XML::Element;
using Poco::XML::Node;

// The text of the first child element named so; empty when there is none.
std::string ChildText(const Element& parent, const char* name) {
    // Looks at direct children, not deeper ones. A missing element and an empty one give the same
    // result, which the callers treat as a default.
    for (Node* node = parent.firstChild(); node; node = node->nextSibling())
        if (node->nodeType() == Node::ELEMENT_NODE && node->nodeName() == name)
            return node->innerText();
    return {};
}

const Element* ChildElement(const Element& parent, const char* name) {
    for (Node* node = parent.firstChild(); node; node = node->nextSibling())
        if (node->nodeType() == Node::ELEMENT_NODE && node->nodeName() == name)
            return static_cast<const Element*>(node);
    return nullptr;
}

// A folder's name is its own text, before the entries inside it.
std::string FolderName(const Element& folder) {
    // innerText() would also bring in the names, hosts and passwords of the sites inside the
    // folder. The white space between those entries is joined on as well, and the trim below
    // removes it.
    std::string name;
    for (Node* node = folder.firstChild(); node; node = node->nextSibling())
        if (node->nodeType() == Node::TEXT_NODE) name += node->nodeValue();
    const size_t begin = name.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return name.substr(begin, name.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string FromBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string bytes;
    // get() is used because >> would skip white space, which may be part of a password.
    char c;
    while (decoder.get(c)) bytes += c;
    return bytes;
}

// FileZilla's protocol numbers: 0 FTP (TLS where offered), 4 explicit TLS, 6 plain FTP;
// 1 SFTP, 3 implicit TLS and the rest are not FTP as this program speaks it.
ImportedSite Site(const Element& server, const std::string& folders) {
    ImportedSite site;
    site.Name = folders + ChildText(server, "Name");
    const std::string protocol = ChildText(server, "Protocol");
    const std::string port = ChildText(server, "Port");
    std::string host = ChildText(server, "Host");
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    if (!port.empty() && port != "21") host += ":" + port;
    if (protocol == "4") host = "ftpes://" + host;
    site.Account.Host = host;
    if (!protocol.empty() && protocol != "0" && protocol != "4" && protocol != "6")
        site.Problem = SiteProblem::UnsupportedProtocol;
    // Logontype 0 is anonymous.
    if (ChildText(server, "Logontype") == "0") {
        // Returns before the password is looked at, so a missing one is no problem here; an
        // unsupported protocol stays marked.
        site.Account.User = "anonymous";
        site.Account.Password = "anonymous@";
        return site;
    }
    site.Account.User = ChildText(server, "User");
    const Element* pass = ChildElement(server, "Pass");
    const std::string encoding = pass ? pass->getAttribute("encoding") : "";
    // A missing Pass, or an encoding other than base64, leaves the password empty and is marked
    // NoPassword, unless the protocol was already found unsupported: that problem is kept, since a
    // password would not cure it.
    if (pass && encoding == "base64")
        site.Account.Password = FromBase64(pass->innerText());
    else if (pass && encoding.empty())
        site.Account.Password = pass->innerText();  // as older versions stored it
    else if (site.Problem == SiteProblem::None)
        site.Problem = SiteProblem::NoPassword;
    return site;
}

void ReadEntries(const Element& parent, const std::string& folders,
                 std::vector<ImportedSite>& sites) {
    for (Node* node = parent.firstChild(); node; node = node->nextSibling()) {
        if (node->nodeType() != Node::ELEMENT_NODE) continue;
        const auto& element = static_cast<const Element&>(*node);
        // Recursion keeps the order of the document. A site "ftp one" in the folder "work" is
        // reached with folders "work/" and becomes "work/ftp one"; elements of other names are
        // passed over.
        if (element.nodeName() == "Server")
            sites.push_back(Site(element, folders));
        else if (element.nodeName() == "Folder")
            ReadEntries(element, folders + FolderName(element) + "/", sites);
    }
}

}  // namespace

std::vector<ImportedSite> ReadSiteManager(const std::string& xml) {
    Poco::XML::DOMParser parser;
    // Nothing outside the file is ever read.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    Poco::AutoPtr<Poco::XML::Document> document;
    try {
        document = parser.parseString(xml);
    } catch (const Poco::Exception& e) {
        // Poco's exceptions do not derive from std::runtime_error, the type callers are told to
        // expect.
        throw std::runtime_error("not an XML file: " + e.displayText());
    }
    const Element* root = document->documentElement();
    const Element* servers = root ? ChildElement(*root, "Servers") : nullptr;
    if (!servers || root->nodeName() != "FileZilla3")
        throw std::runtime_error("not a FileZilla site manager file (no FileZilla3/Servers)");
    std::vector<ImportedSite> sites;
    ReadEntries(*servers, "", sites);
    return sites;
}

std::vector<ImportedSite> ReadSiteManagerFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Room for one byte above the cap tells a file of exactly 16 MiB, which passes, from a larger
    // one. A shorter file sets the stream's fail state, so gcount() is what counts, not the
    // stream.
    std::string text(static_cast<size_t>(kMostBytes) + 1, '\0');
    in.read(text.data(), kMostBytes + 1);
    if (in.gcount() > kMostBytes) throw std::runtime_error(path + " is too large");
    text.resize(static_cast<size_t>(in.gcount()));
    return ReadSiteManager(text);
}

}  // namespace tessra
