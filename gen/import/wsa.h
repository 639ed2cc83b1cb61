/*
	WS-Addressing 2005/08 under the prefix wsa, for the generator.
	Only what the event messages use: endpoint references and the four
	header fields the event operations read and write.
*/

#define SOAP_NAMESPACE_OF_wsa	"http://www.w3.org/2005/08/addressing"
//gsoap wsa   schema import:		http://www.w3.org/2005/08/addressing
//gsoap wsa   schema elementForm:	qualified
//gsoap wsa   schema attributeForm:	unqualified

typedef struct wsa__EndpointReferenceType wsa__EndpointReferenceType;
typedef struct wsa__ReferenceParametersType wsa__ReferenceParametersType;
typedef struct wsa__MetadataType wsa__MetadataType;
typedef char *wsa__AttributedURIType;

struct wsa__EndpointReferenceType
{
	char *Address 1;
	struct wsa__ReferenceParametersType *ReferenceParameters 0;
	struct wsa__MetadataType *Metadata 0;
	int __size;
	_XML *__any;
	@_XML __anyAttribute;
};

struct wsa__ReferenceParametersType
{
	int __size;
	_XML *__any;
	@_XML __anyAttribute;
};

struct wsa__MetadataType
{
	int __size;
	_XML *__any;
	@_XML __anyAttribute;
};

typedef struct wsa__EndpointReferenceType _wsa__EndpointReference;
typedef char *_wsa__MessageID;
typedef char *_wsa__To;
typedef char *_wsa__Action;
typedef struct wsa__EndpointReferenceType _wsa__ReplyTo;

mutable struct SOAP_ENV__Header
{
	_wsa__MessageID wsa__MessageID 0;
	_wsa__ReplyTo *wsa__ReplyTo 0;
	_wsa__To wsa__To 0;
	_wsa__Action wsa__Action 0;
};
