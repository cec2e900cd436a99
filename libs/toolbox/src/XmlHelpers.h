#pragma once

#include <string>

class Matrix;
class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// How the readers of the system's XML files (parameters, rigid-body
// descriptions, level objects, effects) open a document and pull typed
// attributes out of elements. A file or element that must exist is an
// exception; a missing or malformed attribute is a log line and a neutral
// value, so a reader goes on with its defaults.

// Loads the file into doc (owned by the caller) and returns its first element.
// Throws Exception "Can't read xml file <name>" or "Can't find root element in
// <name>".
TiXmlElement* loadXmlFile(const std::string& fileName, TiXmlDocument& doc);
// Replaces the file by the document through replaceFile (FileReplacement.h):
// the old file stays whole when anything fails. Throws Exception naming the
// file.
void saveXmlFile(const TiXmlDocument& doc, const std::string& fileName);

// The first child element named childName; null for a null element. A missing
// child throws Exception "Missing <child> in <element>" with the context
// "getChildNode".
TiXmlElement* getChildNode(TiXmlElement* element, const std::string& childName);
const TiXmlElement* getChildNode(const TiXmlElement* element, const std::string& childName);

// C conversion of the attribute text (not a number gives 0). A missing
// attribute, a null node or one that is not an element logs an error, gives 0.
float getAttributeFloat(const TiXmlNode* node, const std::string& name);
// C integer conversion; a missing attribute logs a warning and gives 0.
int getAttributeInt(const TiXmlElement* element, const std::string& name);
// A missing attribute logs a warning and gives "".
std::string getAttributeString(const TiXmlElement* element, const std::string& name);
// "true"/"1" and "false"/"0" exactly; anything else logs a warning, gives false.
bool getAttributeBool(const TiXmlElement* element, const std::string& name);

// The child "Transform" as a Matrix: attribute "_rc" (column-vector notation,
// row r, column c) lands in row c, column r; "_14", "_24", "_34" are the
// translation. No "Transform" child gives the identity.
Matrix getTransform(const TiXmlElement* element);
