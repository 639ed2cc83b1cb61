// Schema check of reply bodies with libxml2. The element is validated where
// it stands in the parsed envelope, so the namespace declarations of the
// Envelope stay in scope for QName values such as a fault's Code. The
// compiled set is shared read-only; each call has its own validation context.
// The schema set is never allowed to reach the network.
#include "tests/support/schema.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <vector>

namespace {

// Checks the first element of a reply's Body against the compiled ONVIF schemas and reports the
// outcome to gtest. Load reads the allow-list and compiles the schemas on the first call.
// ValidateBody then skips any HTTP header and parses the XML, and ValidateDocument checks the
// envelope's shape, validates the element and drops the errors the allow-list covers.
// CollectErrors gathers libxml2's messages during compiling, parsing and validating, into a vector
// local to that step.
const char kSoapEnvelope[] = "http://www.w3.org/2003/05/soap-envelope";
const size_t kMaxErrors = 20;

// One allow-list line: "element | error text | reason"; the element is the
// local name of the Body's first element, or "*".
struct Allowed {
    // The reason a line must also carry is checked while reading but not kept.
    std::string element, text;
};

// A null schema means loading failed, and load_error then says why. The set is filled once and
// only read afterwards, which lets several threads share it.
struct SchemaSet {
    xmlSchemaPtr schema = nullptr;
    std::string load_error;
    std::vector<Allowed> allowed;
};

// The first argument is the vector given when the handler was registered. Warnings are dropped, as
// is anything after the vector holds kMaxErrors entries. Trailing newlines are cut because the
// callers do their own line layout.
void CollectErrors(void *out, xmlErrorPtr e) {
    auto *errors = static_cast<std::vector<std::string> *>(out);
    if (e == nullptr || e->level == XML_ERR_WARNING || errors->size() >= kMaxErrors) return;
    std::string message = e->message ? e->message : "(no message)";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    errors->push_back(message);
}

xmlExternalEntityLoader g_default_loader;

xmlParserInputPtr LocalFilesOnly(const char *url, const char *id, xmlParserCtxtPtr ctxt) {
    if (url != nullptr && strstr(url, "://") != nullptr && strncmp(url, "file://", 7) != 0) return nullptr;
    return g_default_loader(url, id, ctxt);
}

// For "  a b\n" the first kept character is at 2 and the last at 4, so three characters are
// copied. Blank input returns early, as there is no first character to start from.
std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool ReadAllowList(const char *path, std::vector<Allowed> *out, std::string *error) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        *error = std::string("cannot read the allow-list ") + path;
        return false;
    }
    char line[1024];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        number++;
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        // In "Fault | bad value | known gap" a is 5 and b is 17, so the error text is the 9
        // characters from 8. The first two separators split the line, so the reason may contain "
        // | " but the error text may not.
        size_t a = text.find(" | "), b = a == std::string::npos ? a : text.find(" | ", a + 3);
        if (b == std::string::npos || Trim(text.substr(b + 3)).empty()) {
            *error = std::string(path) + ":" + std::to_string(number) + ": expected element | error text | reason";
            ok = false;
            break;
        }
        out->push_back({Trim(text.substr(0, a)), Trim(text.substr(a + 3, b - a - 3))});
    }
    fclose(f);
    return ok;
}

const SchemaSet &Load() {
    static SchemaSet set;
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // The default loader must be saved before the replacement is installed, or LocalFilesOnly
        // would end up calling itself. The replacement in turn has to be in place before the
        // schemas are parsed, since their imports are fetched through it.
        g_default_loader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(LocalFilesOnly);
        // A bad allow-list leaves schema null, so each later ValidateBody call fails with this
        // load_error instead of checking without exceptions.
        if (!ReadAllowList(ONVIF_SCHEMA_ALLOWLIST, &set.allowed, &set.load_error)) return;
        std::vector<std::string> errors;
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(ONVIF_SCHEMA_SET);
        if (parser != nullptr) {
            xmlSchemaSetParserStructuredErrors(parser, CollectErrors, &errors);
            set.schema = xmlSchemaParse(parser);
            xmlSchemaFreeParserCtxt(parser);
        }
        if (set.schema == nullptr) {
            set.load_error = std::string("the schema set ") + ONVIF_SCHEMA_SET + " did not compile";
            for (const std::string &e : errors) set.load_error += "\n  " + e;
        }
    });
    return set;
}

// The search begins at node itself, so callers pass next to move past an element. Whitespace text
// and comments are skipped, and null gives null.
xmlNodePtr FirstElement(xmlNodePtr node) {
    for (; node != nullptr; node = node->next)
        if (node->type == XML_ELEMENT_NODE) return node;
    return nullptr;
}

// Compares the namespace URI, not the prefix, so any prefix will do but a SOAP 1.1 envelope is
// refused. A null node gives false, which lets callers pass FirstElement's result unchecked.
bool IsSoap(xmlNodePtr node, const char *name) {
    return node != nullptr && node->ns != nullptr && !xmlStrcmp(node->ns->href, BAD_CAST kSoapEnvelope) &&
           !xmlStrcmp(node->name, BAD_CAST name);
}

bool Allows(const SchemaSet &set, const std::string &element, const std::string &error) {
    for (const Allowed &a : set.allowed)
        if ((a.element == "*" || a.element == element) && error.find(a.text) != std::string::npos) return true;
    return false;
}

// Checks the parsed reply; false with *error when something is wrong.
bool ValidateDocument(const SchemaSet &set, xmlDocPtr doc, std::string *error) {
    xmlNodePtr envelope = xmlDocGetRootElement(doc);
    if (!IsSoap(envelope, "Envelope")) {
        *error = "the reply is not a SOAP 1.2 Envelope";
        return false;
    }
    xmlNodePtr body = FirstElement(envelope->children);
    if (IsSoap(body, "Header")) body = FirstElement(body->next);
    // The Header is optional, but no element may follow the Body.
    if (!IsSoap(body, "Body") || FirstElement(body->next) != nullptr) {
        *error = "the Envelope does not hold (Header,) Body";
        return false;
    }
    xmlNodePtr element = FirstElement(body->children);
    if (element == nullptr) {
        *error = "the Body is empty";
        return false;
    }

    std::vector<std::string> errors;
    xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(set.schema);
    if (valid == nullptr) {
        *error = "no validation context";
        return false;
    }
    xmlSchemaSetValidStructuredErrors(valid, CollectErrors, &errors);
    // Returns 0 when valid, a positive code when the element is invalid and a negative one when
    // the validator itself failed.
    int result = xmlSchemaValidateOneElement(valid, element);
    xmlSchemaFreeValidCtxt(valid);
    if (result == 0) return true;
    // Without this entry, a rejection that brought no message would leave refused empty and be
    // returned as valid.
    if (result > 0 && errors.empty()) errors.push_back("rejected without a message");
    if (result < 0) errors.push_back("internal validator error " + std::to_string(result));

    std::string local = reinterpret_cast<const char *>(element->name);
    std::string refused;
    // Allow-list entries excuse schema errors but not an internal validator failure, where the
    // element was not properly checked.
    for (const std::string &e : errors)
        if (result < 0 || !Allows(set, local, e)) refused += "\n  " + e;
    if (refused.empty()) return true;
    *error = "the schemas reject " + local + ":" + refused;
    return false;
}

}  // namespace

bool ValidateBody(const std::string &soap_reply, std::string *error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    const SchemaSet &set = Load();
    if (set.schema == nullptr) {
        *error = set.load_error;
        return false;
    }
    size_t start = 0;
    // Both a full HTTP reply and bare XML are accepted; the latter is parsed from offset 0.
    if (soap_reply.compare(0, 5, "HTTP/") == 0) {
        size_t end = soap_reply.find("\r\n\r\n");
        if (end == std::string::npos) {
            *error = "the HTTP header does not end";
            return false;
        }
        start = end + 4;
    }
    std::vector<std::string> errors;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (parser == nullptr) {
        *error = "no parser context";
        return false;
    }
    xmlSetStructuredErrorFunc(&errors, CollectErrors);
    xmlDocPtr doc = xmlCtxtReadMemory(parser, soap_reply.data() + start, (int)(soap_reply.size() - start),
                                      "reply.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOCDATA);
    // The handler must be removed before this function returns, because it points at the local
    // errors vector and a later libxml2 error would write to a dead object.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    // The document does not belong to the parser context, so it outlives this call and is freed
    // separately below.
    xmlFreeParserCtxt(parser);
    bool ok = false;
    if (doc == nullptr) {
        *error = "the reply is not well-formed XML";
        for (const std::string &e : errors) *error += "\n  " + e;
    } else {
        ok = ValidateDocument(set, doc, error);
        xmlFreeDoc(doc);
    }
    return ok;
}

::testing::AssertionResult SchemaValid(const std::string &soap_reply) {
    std::string error;
    if (ValidateBody(soap_reply, &error)) return ::testing::AssertionSuccess();
    // The quoted reply is cut at 4000 characters to keep a failure message readable.
    return ::testing::AssertionFailure() << error << "\nreply:\n" << soap_reply.substr(0, 4000);
}
