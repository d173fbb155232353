"""Keys from environment variables and from a keyring file behind a PrivacyManager: the current
version by default, older versions on request, rotation, and failures that never show material."""

import base64
import hashlib
import hmac
import json

import pytest

import quilbay_core
from provider_cases import error_code, run
from quilbay.keys import EnvKeyProvider, KeyringKeyProvider

KEYS = {"1": bytes(range(32)), "2": bytes(range(100, 132)), "3": bytes(range(200, 232))}
VALUE = "maria@example.org"


def b64(key):
    return base64.b64encode(key).decode()


class EnvSource:
    """Writes a keyring as environment variables (prefix TEST_) for EnvKeyProvider."""

    def __init__(self, tmp_path):
        self.environ = {"UNRELATED": "x"}
        self.provider = EnvKeyProvider("TEST_", environ=self.environ)

    def write(self, key_ref, current, versions):
        name = key_ref.upper().replace("-", "_")
        for variable in [v for v in self.environ if v.startswith(f"TEST_{name}_")]:
            del self.environ[variable]
        if current is not None:
            self.environ[f"TEST_{name}_CURRENT"] = current
        for version, material in versions.items():
            self.environ[f"TEST_{name}_V{version.upper().replace('.', '_')}"] = material


class FileSource:
    """Writes a keyring file for KeyringKeyProvider."""

    def __init__(self, tmp_path):
        self.path = tmp_path / "keyring.json"
        self.provider = KeyringKeyProvider(self.path)

    def write(self, key_ref, current, versions):
        entry = {"versions": versions} if current is None else {"current": current, "versions": versions}
        self.path.write_text(json.dumps({"keys": {key_ref: entry}}))


@pytest.fixture(params=[EnvSource, FileSource], ids=["env", "keyring"])
def source(request, tmp_path):
    return request.param(tmp_path)


def pseudonym(key):
    return base64.b64encode(hmac.new(key, VALUE.encode(), hashlib.sha256).digest()).decode()


async def pseudonymize(provider, key_version=None):
    strategy = {"strategy": "pseudonymize", "key_ref": "crm-mail"}
    if key_version is not None:
        strategy["key_version"] = key_version
    result = await quilbay_core.PrivacyManager(provider).scan_and_transform(
        VALUE, {"transform": {"default": strategy}})
    return result.text, result.transformations[0].resolved_key_version


def test_current_and_older_versions_through_a_rotation(source):
    async def main():
        source.write("crm-mail", "2", {"1": b64(KEYS["1"]), "2": b64(KEYS["2"])})
        assert await pseudonymize(source.provider) == (pseudonym(KEYS["2"]), "2")
        assert await pseudonymize(source.provider, "1") == (pseudonym(KEYS["1"]), "1")

        # Rotation: a new current version, the old ones still resolve, with no new provider.
        source.write("crm-mail", "2024.3", {"1": b64(KEYS["1"]), "2": b64(KEYS["2"]), "2024.3": b64(KEYS["3"])})
        assert await pseudonymize(source.provider) == (pseudonym(KEYS["3"]), "2024.3")
        assert await pseudonymize(source.provider, "2") == (pseudonym(KEYS["2"]), "2")

    run(main())


SHORT, NOT_BASE64 = b64(KEYS["1"][:31]), KEYS["2"].hex()


@pytest.mark.parametrize("current, versions, key_ref, key_version, expected", [
    ("1", {"1": b64(KEYS["1"])}, "other", None, "key_not_found"),
    ("1", {"1": b64(KEYS["1"])}, "crm-mail", "9", "key_not_found"),
    (None, {"1": b64(KEYS["1"])}, "crm-mail", None, {"env": "key_not_found", "keyring": "key_provider_error"}),
    ("1", {"1": SHORT}, "crm-mail", None, "key_provider_error"),
    ("1", {"1": NOT_BASE64}, "crm-mail", "1", "key_provider_error"),
], ids=["unknown key_ref", "unknown version", "no current version", "31 bytes", "not Base64"])
def test_failures_show_no_material(source, current, versions, key_ref, key_version, expected):
    if isinstance(expected, dict):
        expected = expected["env" if isinstance(source, EnvSource) else "keyring"]
    source.write("crm-mail", current, versions)
    strategy = {"strategy": "pseudonymize", "key_ref": key_ref}
    if key_version is not None:
        strategy["key_version"] = key_version

    async def main():
        manager = quilbay_core.PrivacyManager(source.provider)
        code = await error_code(manager.scan_and_transform(VALUE, {"transform": {"default": strategy}}))
        with pytest.raises(Exception) as raised:
            await source.provider.resolve_key(key_ref, key_version)
        return code, raised.value

    code, error = run(main())
    assert code == expected
    shown = f"{error} {error!r} {error.__cause__!r} {source.provider!r}"
    for material in [*KEYS.values(), KEYS["1"][:31]]:
        assert b64(material) not in shown and material.hex() not in shown and repr(material) not in shown


@pytest.mark.parametrize("content, expected", [
    (None, "key_provider_unavailable"),
    ("{\"keys\": {\"crm-mail\": ", "key_provider_error"),
    ("[]", "key_provider_error"),
    ("{\"keys\": {\"crm-mail\": {\"current\": \"2\", \"versions\": {\"1\": \"x\"}}}}", "key_provider_error"),
], ids=["missing file", "not JSON", "no keys object", "current not among versions"])
def test_keyring_file_failures(tmp_path, content, expected):
    path = tmp_path / "keyring.json"
    if content is not None:
        path.write_text(content)
    manager = quilbay_core.PrivacyManager(KeyringKeyProvider(path))

    async def main():
        return await error_code(manager.scan_and_transform(VALUE, {"transform": {"default": {
            "strategy": "pseudonymize", "key_ref": "crm-mail"}}}))

    assert run(main()) == expected
