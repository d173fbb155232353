"""`quilbay redact`: transformed copies under --out, standard input to standard output, rewriting in
place only when asked, and strategies from flags or the configuration file."""

import os

import pytest
from cli_cases import API_KEY, DB_URL, EMAIL, PHONE, TREE


def snapshot(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def test_copies_go_to_the_output_directory_and_inputs_stay(repo, quilbay):
    before = snapshot(repo)
    run = quilbay("redact", ".", "--out", "clean", cwd=repo)
    assert run.code == 0
    assert "6 findings rewritten, 9 files written to clean; 1 binary file skipped." in run.err
    assert snapshot(repo / "clean") == {
        ".gitignore": TREE[".gitignore"].encode(),
        "README.md": TREE["README.md"].encode(),
        "docs/.gitignore": TREE["docs/.gitignore"].encode(),
        "docs/contact.txt": "Contact: Zoë Keller\n[EMAIL] · [PHONE]\n".encode(),
        "keep.log": b"Authorization: Bearer [BEARER_TOKEN]\n",
        "keys/deploy.pem": b"[PRIVATE_KEY]\n",
        "src/.env": b"DEBUG=1\nDATABASE_URL=[CREDENTIAL_URI]\n",
        "src/app.py": b'import os\n\nAPI_KEY = "[API_KEY]"\n',
        "src/util.py": TREE["src/util.py"].encode(),
    }
    assert {k: v for k, v in snapshot(repo).items() if not k.startswith("clean/")} == before
    # the copies of an earlier run are not read again as inputs
    again = quilbay("redact", ".", "--out", "clean", cwd=repo)
    assert again.code == 0 and not (repo / "clean" / "clean").exists()


@pytest.mark.parametrize(
    "args, expected",
    [
        ([], "mail [EMAIL] or call [PHONE]\n"),
        (["--strategy", "mask"], "mail ************************ or call **************\n"),
        (["--strategy", "remove"], "mail  or call \n"),
        (["--entities", "PHONE"], f"mail {EMAIL} or call [PHONE]\n"),
    ],
    ids=["default", "mask", "remove", "entities"],
)
def test_standard_input_to_standard_output(quilbay, args, expected):
    run = quilbay("redact", *args, input=f"mail {EMAIL} or call {PHONE}\n")
    assert (run.code, run.out, run.err) == (0, expected, "")


def test_configuration_chooses_strategies_per_entity(repo, quilbay):
    (repo / "policy.toml").write_text('[transform.default]\nstrategy = "redact"\n'
                                      '[transform.overrides.PHONE]\nstrategy = "mask"\n'
                                      'reveal = { direction = "last", count = 4 }\n')
    run = quilbay("redact", "docs/contact.txt", "--config", "policy.toml", "--out", "out", cwd=repo)
    assert run.code == 0
    assert (repo / "out/docs/contact.txt").read_text() == "Contact: Zoë Keller\n[EMAIL] · **********2671\n"


@pytest.mark.parametrize(
    "args, message",
    [
        (["src/app.py"], "redact writes files only with --out DIR or --in-place"),
        (["src/app.py", "--out", "."], "src/app.py: the copy would overwrite the input"),
        (["src", "--out", "../repo"], "the copy would overwrite the input"),  # the same place, spelled otherwise
        (["src/app.py", "--out", "README.md"], "README.md: --out must be a directory"),
        (["src/app.py", "--out", "x", "--in-place"], "not allowed with argument"),
        (["src/app.py", "--in-place", "--config", "keyed.json"],
         "keyed.json: /transform/overrides/EMAIL/strategy: the command line cannot pseudonymize"),
    ],
    ids=["no-destination", "same-directory", "same-directory-by-another-name", "out-is-a-file", "both", "needs-provider"],
)
def test_inputs_are_never_overwritten_unless_asked(repo, quilbay, args, message):
    (repo / "keyed.json").write_text('{"transform": {"default": {"strategy": "redact"}, "overrides": '
                                     '{"EMAIL": {"strategy": "pseudonymize", "key_ref": "k"}}}}')
    before = snapshot(repo)
    run = quilbay("redact", *args, cwd=repo)
    assert run.code == 2
    assert message in run.err
    assert snapshot(repo) == before


def test_in_place_rewrites_only_files_with_findings(repo, quilbay):
    app, util = repo / "src/app.py", repo / "src/util.py"
    app.chmod(0o751)
    os.utime(util, (1_000_000, 1_000_000))
    run = quilbay("redact", "src", "--in-place", cwd=repo)
    assert run.code == 0
    assert app.read_text() == 'import os\n\nAPI_KEY = "[API_KEY]"\n' and API_KEY not in app.read_text()
    assert DB_URL not in (repo / "src/.env").read_text()
    assert app.stat().st_mode & 0o7777 == 0o751
    assert util.stat().st_mtime == 1_000_000  # untouched
    assert not [p for p in (repo / "src").iterdir() if p.name.startswith(".quilbay-")]


def test_non_utf8_bytes_survive_a_rewrite(tmp_path, quilbay):
    (tmp_path / "legacy.txt").write_bytes("Zoë \xa9 maria@example.org\n".encode("latin-1"))
    run = quilbay("redact", "legacy.txt", "--out", "out", cwd=tmp_path)
    assert run.code == 0
    assert (tmp_path / "out/legacy.txt").read_bytes() == "Zoë \xa9 [EMAIL]\n".encode("latin-1")
