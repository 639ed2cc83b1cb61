/*
	WS-Security 1.0 header holding only the UsernameToken that the digest
	check reads: Username, Password with its Type, Nonce with its
	EncodingType, and wsu:Created. Signatures and tokens of other kinds are
	not read (the full WS-Security set would pull in signatures and SAML).
*/

#define SOAP_NAMESPACE_OF_wsse	"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
//gsoap wsse  schema import:	http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd
//gsoap wsse  schema elementForm:	qualified
//gsoap wsse  schema attributeForm:	unqualified

#define SOAP_NAMESPACE_OF_wsu	"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
//gsoap wsu   schema import:	http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd
//gsoap wsu   schema elementForm:	qualified
//gsoap wsu   schema attributeForm:	unqualified

typedef struct _wsse__Password
{
	char *__item;
	@char *Type;
} _wsse__Password;

typedef struct _wsse__Nonce
{
	char *__item;
	@char *EncodingType;
} _wsse__Nonce;

typedef struct _wsse__UsernameToken
{
	char *Username;
	struct _wsse__Password *Password;
	struct _wsse__Nonce *Nonce;
	char *wsu__Created;
	@char *wsu__Id;
} _wsse__UsernameToken;

typedef struct _wsse__Security
{
	struct _wsse__UsernameToken *UsernameToken;
	@char *SOAP_ENV__actor;
	@char *SOAP_ENV__role;
} _wsse__Security;

mutable struct SOAP_ENV__Header
{
	mustUnderstand _wsse__Security *wsse__Security 0;
};
