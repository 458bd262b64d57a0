#!/usr/bin/env python3
"""Reads a status reply of hlsgate with real parsers and prints it flat, one
figure a line, for the tests to compare.

  read_status.py metrics FILE   Prometheus text (prometheus_client's parser):
                                "family NAME TYPE" for each family, then
                                "NAME{label="value",...} VALUE" for each sample,
                                labels sorted
  read_status.py json FILE      JSON: "path.to.field VALUE", arrays by index

Exits 1 when the text does not parse.
"""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def metrics(text):
    for family in text_string_to_metric_families(text):
        print(f"family {family.name} {family.type}")
        for sample in family.samples:
            labels = ",".join(f'{k}="{v}"' for k, v in sorted(sample.labels.items()))
            name = sample.name + ("{" + labels + "}" if labels else "")
            print(f"{name} {sample.value:g}")


def flat(prefix, value):
    if isinstance(value, dict):
        for key, item in value.items():
            flat(f"{prefix}.{key}" if prefix else key, item)
    elif isinstance(value, list):
        print(f"{prefix}.length {len(value)}")
        for index, item in enumerate(value):
            flat(f"{prefix}.{index}", item)
    elif isinstance(value, float) and value.is_integer():
        print(f"{prefix} {int(value)}")
    else:
        print(f"{prefix} {value}")


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as source:
        text = source.read()
    try:
        if kind == "metrics":
            metrics(text)
        else:
            flat("", json.loads(text))
    except Exception as error:  # any parse failure fails the test
        print(f"parse error: {error!r}", file=sys.stderr)
        sys.exit(1)


main()
