#include "LogText.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kavro/xml/XMLAttribute.h"
#include "kavro/xml/XMLNode.h"

using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

namespace {

constexpr const char* UNREADABLE = "[unreadable message]";

bool isSecret(const kavro::xml::XMLAttribute& attribute) {
    return attribute.getName() == "password" || attribute.getName() == "serial";
}

// Removes every secret attribute, also those without a value (removeAttribute stops at those).
void removeSecrets(XMLNode& node) {
    const auto& attributes = node.getAttributeList();
    if (std::none_of(attributes.begin(), attributes.end(), isSecret)) return;
    XMLNode::Pairs kept;
    for (const auto& attribute : attributes) {
        if (!isSecret(attribute)) kept.emplace_back(attribute.getName(), attribute.getValue());
    }
    node.setAttributes(kept);
}

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            out += "&#10;";
        } else if (c == '\r') {
            out += "&#13;";
        } else {
            out += c;
        }
    }
}

// Removes the secrets from root, its siblings and all their descendants, and writes them in the document
// format (XMLTree::write), each line escaped on its own. Walks without recursion, so any depth is fine.
std::string redactedText(const XMLNodePtr& root) {
    struct Frame {
        XMLNodePtr node;
        XMLNodePtr ringFirst;
    };
    std::vector<Frame> open;
    std::string out;
    std::string line;
    XMLNodePtr ringFirst = root;
    XMLNodePtr node = root;
    int32_t depth = 0;
    for (;;) {
        removeSecrets(*node);
        line.clear();
        node->appendLine(line, depth);
        appendEscaped(out, line);
        out += '\n';
        if (XMLNodePtr child = node->getChild()) {
            open.push_back({std::move(node), std::move(ringFirst)});
            ringFirst = child;
            node = std::move(child);
            ++depth;
            continue;
        }
        for (;;) {
            XMLNodePtr next = node->getNext();
            if (next && next != ringFirst) {
                node = std::move(next);
                break;
            }
            if (open.empty()) return out;
            Frame frame = std::move(open.back());
            open.pop_back();
            --depth;
            line.assign(static_cast<size_t>(std::min(depth, XMLNode::MAX_INDENT_DEPTH)) * 2, ' ');
            line += "</";
            line += frame.node->getName().value_or("null");
            line += '>';
            appendEscaped(out, line);
            out += '\n';
            node = std::move(frame.node);
            ringFirst = std::move(frame.ringFirst);
        }
    }
}

}  // namespace

std::string LogText::ofMessage(std::string_view text) {
    // The parse that handles a message writes its diagnostics; the copy for the log adds none, so what one
    // message writes stays within the bound of one parse.
    XMLTree tree(text, XMLTree::Diagnostics::NONE);
    if (!tree.getRoot()) return UNREADABLE;
    return redactedText(tree.getRoot());
}

std::string LogText::ofDocument(const XMLTree& tree) {
    if (!tree.getRoot()) return std::string();
    XMLTree copy(tree.getRoot());
    return redactedText(copy.getRoot());
}

std::string LogText::ofLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}
