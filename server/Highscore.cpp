/*
 * Holds the parts of a highscore entry and writes them as one element, escaping just the two texts
 * because a decimal number and the words true and false contain no markup characters.
 */
#include "Highscore.h"

#include <utility>

#include "kavro/xml/XMLTree.h"

using kavro::xml::XMLTree;

Highscore::Highscore(std::optional<std::string> userid, std::optional<std::string> name, int32_t value,
                     bool female, bool level20)
    : userid(std::move(userid)), name(std::move(name)), value(value), female(female), level20(level20) {}

std::string Highscore::toString() const {
    std::string text = "<highscore userid=\"";
    // Absent and empty texts both come out as "", so a reader of this form cannot tell them apart.
    XMLTree::appendEntities(text, userid ? *userid : std::string());
    text += "\" name=\"";
    XMLTree::appendEntities(text, name ? *name : std::string());
    text += "\" value=\"";
    text += std::to_string(value);
    text += "\" female=\"";
    text += female ? "true" : "false";
    text += "\" level20=\"";
    text += level20 ? "true" : "false";
    text += "\"/>";
    return text;
}
