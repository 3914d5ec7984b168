/*
 * Hands out fixed licence notices as references to function-local statics, each built on its first
 * call; the two lists take their entries from the single-entry functions, so a notice's text is
 * written in one place.
 */
#include "kit/diagnostics/notice_catalog.h"

namespace kestrova {

const ThirdPartyLicense& ThirdPartyLicenseCatalog::speechEngine() {
  static const ThirdPartyLicense entry{"PocketSphinx", "BSD-2-Clause", "https://github.com/cmusphinx/pocketsphinx"};
  return entry;
}

const ThirdPartyLicense& ThirdPartyLicenseCatalog::speechSupport() {
  static const ThirdPartyLicense entry{"SphinxBase", "BSD-2-Clause", "https://github.com/cmusphinx/sphinxbase"};
  return entry;
}

const ThirdPartyLicense& ThirdPartyLicenseCatalog::textRecognizer() {
  static const ThirdPartyLicense entry{"Tesseract", "Apache-2.0", "https://github.com/tesseract-ocr/tesseract"};
  return entry;
}

const std::vector<ThirdPartyLicense>& ThirdPartyLicenseCatalog::asr() {
  // The braces copy the entries into the list, so an element equals speechEngine() by value but
  // has another address.
  static const std::vector<ThirdPartyLicense> list{speechEngine(), speechSupport()};
  return list;
}

const std::vector<ThirdPartyLicense>& ThirdPartyLicenseCatalog::onDeviceInference() {
  static const std::vector<ThirdPartyLicense> list{textRecognizer()};
  return list;
}

}  // namespace kestrova
