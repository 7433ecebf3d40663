"""The exceptions of the package."""


class Error(Exception):
    """A failure of the library: ``code`` is its result code (negative),
    ``export`` the name of the library call that failed, when known."""

    def __init__(self, message, code=None, export=None):
        super().__init__(message)
        self.code = code
        self.export = export


class Cancelled(Error):
    """A call stopped by its ``progress=`` function returning False."""
