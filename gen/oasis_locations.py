"""Where the OASIS and W3C files that the ONVIF set imports by URL live in
its local copy (the oasis/ folder), for the generator and the schema set."""

URL_LOCATIONS = {
    "http://docs.oasis-open.org/wsn/b-2.xsd": "oasis/b-2.xsd",
    "http://docs.oasis-open.org/wsn/t-1.xsd": "oasis/t-1.xsd",
    "http://docs.oasis-open.org/wsn/bw-2.wsdl": "oasis/bw-2.wsdl",
    "http://docs.oasis-open.org/wsrf/rw-2.wsdl": "oasis/rw-2.wsdl",
    "http://docs.oasis-open.org/wsrf/bf-2.xsd": "oasis/bf-2.xsd",
    "http://docs.oasis-open.org/wsrf/r-2.xsd": "oasis/r-2.xsd",
    "http://www.w3.org/2005/08/addressing/ws-addr.xsd": "oasis/ws-addr.xsd",
    "http://www.w3.org/2001/xml.xsd": "oasis/xml.xsd",
    "http://www.w3.org/2009/01/xml.xsd": "oasis/xml.xsd",
    "https://www.w3.org/2005/05/xmlmime": "oasis/xmlmime",
    "https://www.w3.org/2004/08/xop/include": "oasis/include",
}
