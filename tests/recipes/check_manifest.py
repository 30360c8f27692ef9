#!/usr/bin/env python3
"""Checks a Kubernetes manifest against the API's schema, offline.

    check_manifest.py MANIFEST.yaml

Every document of the file is read into the model classes of the Kubernetes Python
client (generated from the API's OpenAPI schema) by its apiVersion and kind, and
written back: a field that the schema does not know is dropped on the way in, a value
of the wrong type or a missing required field is refused by the model. The document
must come back exactly as it was.

Exit status: 0 when every document is valid, 1 when one is not, 77 when the
Kubernetes client (Debian's python3-kubernetes) is not installed.
"""
import json
import sys

try:
    import yaml
    from kubernetes.client import ApiClient
except ImportError as missing:
    print(f"check_manifest.py: {missing} (install python3-kubernetes)", file=sys.stderr)
    sys.exit(77)


class _Response:
    """What ApiClient.deserialize reads: a body of JSON text."""

    def __init__(self, document):
        self.data = json.dumps(document)


def model_name(document):
    """V1Job for apiVersion batch/v1 and kind Job; V1Pod for v1 and Pod."""
    version = document["apiVersion"].split("/")[-1]
    return version[0].upper() + version[1:] + document["kind"]


def differences(original, written, where="$"):
    """Where written differs from original: a dropped field, a changed value."""
    if isinstance(original, dict) and isinstance(written, dict):
        found = []
        for key, value in original.items():
            if key not in written:
                found.append(f"{where}.{key}: not a field of the schema")
            else:
                found += differences(value, written[key], f"{where}.{key}")
        return found
    if isinstance(original, list) and isinstance(written, list) and len(original) == len(written):
        found = []
        for i, (a, b) in enumerate(zip(original, written)):
            found += differences(a, b, f"{where}[{i}]")
        return found
    return [] if original == written else [f"{where}: {original!r} is read as {written!r}"]


def check(document):
    """The faults of one document, as lines of text."""
    if not isinstance(document, dict) or "apiVersion" not in document or "kind" not in document:
        return ["$: no apiVersion and kind"]
    client = ApiClient()
    try:
        model = client.deserialize(_Response(document), model_name(document))
    except (ValueError, TypeError, AttributeError) as refused:
        return [f"$: {refused}"]
    if model is None or type(model).__name__ != model_name(document):
        return [f"$: no {document['apiVersion']} {document['kind']} in the schema"]
    return differences(document, client.sanitize_for_serialization(model))


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 64
    with open(argv[1], encoding="utf-8") as manifest:
        documents = [d for d in yaml.safe_load_all(manifest) if d is not None]
    faults = [line for d in documents for line in check(d)]
    for line in faults:
        print(f"{argv[1]}: {line}", file=sys.stderr)
    return 1 if faults or not documents else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
