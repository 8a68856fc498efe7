"""Reads the vCards of the file named on the command line and prints, one JSON line per card,
the card's properties in order: name, parameters and the value as the reader decoded it."""
import json
import sys

import vobject


def value_of(line):
    value = line.value
    if isinstance(value, vobject.vcard.Name):
        return [value.family, value.given, value.additional, value.prefix, value.suffix]
    if isinstance(value, vobject.vcard.Address):
        return [value.box, value.extended, value.street, value.city, value.region, value.code,
                value.country]
    return value


def main():
    with open(sys.argv[1], encoding="utf-8", newline="") as source:
        text = source.read()
    for card in vobject.readComponents(text, allowQP=True):
        fields = []
        for line in card.getChildren():
            params = sorted(line.singletonparams + [k + "=" + ",".join(v)
                                                    for k, v in line.params.items()])
            fields.append({"name": line.name, "params": params, "value": value_of(line)})
        print(json.dumps(fields, ensure_ascii=False))


if __name__ == "__main__":
    main()
