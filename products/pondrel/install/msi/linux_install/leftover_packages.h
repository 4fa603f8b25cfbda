#pragma once
// What an uninstall without an uninstall record removes: the packages of the
// product's features that its private package database still holds (an
// install or uninstall that stopped half way leaves them so). Only there is
// every package the product's; the system's database is never asked so.
#include <string>
#include <vector>

#include "core/xml/xml_tag.h"

// The package names of the features of "install.xml": each feature's own
// name and the packages it brings (those under conditions too), in document
// order, each once.
std::vector<std::string> FeaturePackageNames(const xml_tag& product);

// Reads the output of the leftover query (LeftoverPackagesRecord) into an
// "install-transaction" element in the record's form: one "package" entry
// (name, version, release) with a "dependency" entry per requirement for
// each "P" line and the "R" lines after it.
xml_document ParseLeftoverQuery(const std::string& output);

// Those of the features' packages that the private package database holds,
// in the record's form; an element without children when there are none.
// The caller makes sure that the private database is the one in use.
xml_document LeftoverPackagesRecord(const xml_tag& product);
