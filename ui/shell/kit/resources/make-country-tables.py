#!/usr/bin/env python3
"""Writes the bundle's "CountriesByA2Codes" string tables, one per language:
<out>/<lang>.lproj/CountriesByA2Codes.strings, each key "_country_code_" and
an ISO 3166-1 alpha-2 code, each value the country's name.

The data is iso-codes' (Debian package iso-codes): the English names from
/usr/share/iso-codes/json/iso_3166-1.json (the field "name"), their
translations from its gettext catalogues iso_3166-1.mo under
/usr/share/locale/<locale>/LC_MESSAGES. A name a catalogue lacks stays
English.

  make-country-tables.py OUT [--iso-codes DIR] [--locales DIR]
"""
import argparse
import gettext
import json
import pathlib

# Bundle language folder -> gettext locale of the catalogue.
LANGUAGES = {
    "en": None,
    "de": "de",
    "fr": "fr",
    "es": "es",
    "it": "it",
    "nl": "nl",
    "pt-BR": "pt_BR",
    "ru": "ru",
    "pl": "pl",
    "sv": "sv",
    "ja": "ja",
    "ko": "ko",
    "zh-Hans": "zh_CN",
    "zh-Hant": "zh_TW",
}


def quote(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"' + escaped + '"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--iso-codes", default="/usr/share/iso-codes/json")
    parser.add_argument("--locales", default="/usr/share/locale")
    args = parser.parse_args()

    countries = json.loads(pathlib.Path(args.iso_codes, "iso_3166-1.json").read_text("utf-8"))
    entries = sorted((c["alpha_2"], c["name"]) for c in countries["3166-1"])
    for folder, locale in LANGUAGES.items():
        translate = lambda name: name  # noqa: E731
        if locale is not None:
            catalogue = pathlib.Path(args.locales, locale, "LC_MESSAGES", "iso_3166-1.mo")
            if catalogue.is_file():
                with catalogue.open("rb") as stream:
                    translate = gettext.GNUTranslations(stream).gettext
        lines = ["/* Country names by ISO 3166-1 alpha-2 code, from iso-codes. */"]
        for code, name in entries:
            lines.append(f"{quote('_country_code_' + code)} = {quote(translate(name))};")
        target = pathlib.Path(args.out, folder + ".lproj")
        target.mkdir(parents=True, exist_ok=True)
        (target / "CountriesByA2Codes.strings").write_text("\n".join(lines) + "\n", "utf-8")


if __name__ == "__main__":
    main()
