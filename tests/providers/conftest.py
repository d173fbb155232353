"""The stores the token vault tests run against: an SQLite file, and a database on a PostgreSQL
server that this test session starts itself and stops at its end."""

import pytest

import pg_server
from provider_cases import PostgresBackend, SQLiteBackend, unavailable


@pytest.fixture(scope="session")
def postgres_server():
    try:
        import asyncpg  # noqa: F401
    except ImportError:
        unavailable("PostgreSQL tests need asyncpg (pip install 'quilbay_core[postgres]')")
    try:
        server = pg_server.start()
    except pg_server.ServerUnavailable as error:
        unavailable(f"PostgreSQL could not be started: {error}")
    yield server
    server.stop()


@pytest.fixture(params=["sqlite", "postgres"])
def backend(request, tmp_path):
    if request.param == "sqlite":
        return SQLiteBackend(tmp_path / "tokens.db")
    return PostgresBackend(request.getfixturevalue("postgres_server"))
